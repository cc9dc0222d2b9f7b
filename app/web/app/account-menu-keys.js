// The account menu by keyboard: it stands, in Tab order, right after the
// pill that opened it. Tab past its end or Shift+Tab before its start
// closes it and goes on from the pill; a focus that leaves it any other way
// closes it too, so it never stays open behind the focus.

function shellStopAfter(element) {
  const stops = tabStopsIn(byId('appShell'));
  return stops.find((el) => element.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) || null;
}

if (ui.accountMenu) {
  ui.accountMenu.addEventListener('keydown', (event) => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const stops = tabStopsIn(ui.accountMenu);
    if (!stops.length) return;
    const leaving = event.shiftKey ? document.activeElement === stops[0] : document.activeElement === stops[stops.length - 1];
    if (!leaving) return;
    event.preventDefault();
    hideAccountMenu();
    if (!event.shiftKey) {
      const next = shellStopAfter(ui.pill);
      if (next) next.focus();
    }
  });
  ui.accountMenu.addEventListener('focusout', (event) => {
    const to = event.relatedTarget;
    // Into the pill: its click toggles the menu; nowhere (the window lost
    // the focus): the menu waits.
    if (!to || ui.accountMenu.contains(to) || ui.pill.contains(to)) return;
    hideAccountMenu();
  });
}

// The pill says whether its menu is open, however the menu was shown or hidden.
if (ui.accountMenu && typeof MutationObserver === 'function') {
  new MutationObserver(() => {
    if (ui.pill.hasAttribute('aria-expanded')) ui.pill.setAttribute('aria-expanded', String(!ui.accountMenu.hidden));
  }).observe(ui.accountMenu, { attributes: true, attributeFilter: ['hidden'] });
}
