function buildConnectionCheck() {
  const block = prefsNode('div', 'connCheck');
  const head = prefsNode('div', 'connHead');
  const again = prefsNode('button', 'spotifyAppsAgain', 'Check now');
  again.type = 'button';
  again.dataset.action = 'conn-check';
  head.append(prefsNode('span', 'connTitle', 'CONNECTION CHECK'), again);
  const rows = prefsNode('div', 'connRows');
  rows.id = 'connRows';
  rows.setAttribute('aria-live', 'polite');
  block.append(head, rows);
  setTimeout(loadConnectionCheck, 0);
  return block;
}

function connLine(rows, text) {
  rows.textContent = '';
  rows.appendChild(prefsNode('p', 'connWaiting', text));
}

async function loadConnectionCheck() {
  const rows = document.getElementById('connRows');
  if (!rows || rows.dataset.busy === '1') return;
  rows.dataset.busy = '1';
  connLine(rows, 'Checking…');
  let list = [];
  try {
    const reply = await prefsGet('/api/diagnose');
    if (reply && Array.isArray(reply.rows)) list = reply.rows.filter((r) => r && typeof r === 'object');
  } catch (err) {
    list = [];
  }
  delete rows.dataset.busy;
  if (!rows.isConnected) return;
  if (!list.length) {
    connLine(rows, 'The check could not be run on this computer.');
    return;
  }
  rows.textContent = '';
  for (const item of list) {
    const kind = item.ok === true ? 'yes' : item.ok === false ? 'no' : 'skip';
    const row = prefsNode('div', 'connRow ' + kind);
    const mark = prefsNode('span', 'connMark', kind === 'yes' ? '✓' : kind === 'no' ? '✕' : '–');
    mark.setAttribute('role', 'img');
    mark.setAttribute('aria-label', kind === 'yes' ? 'Yes' : kind === 'no' ? 'No' : 'Not checked');
    const text = prefsNode('span', 'connText');
    text.append(prefsNode('span', 'connLabel', String(item.label === undefined ? '' : item.label)),
      prefsNode('span', 'connDetail', String(item.detail === undefined ? '' : item.detail)));
    row.append(mark, text);
    rows.appendChild(row);
  }
}
