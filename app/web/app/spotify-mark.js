// The green circle with three dark arcs: the search card, the Spotify app
// chooser and the recover screen all show it.
function spotifyMark() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'spotifyMark');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const disc = document.createElementNS(ns, 'circle');
  disc.setAttribute('cx', '12');
  disc.setAttribute('cy', '12');
  disc.setAttribute('r', '12');
  disc.setAttribute('fill', '#1ED760');
  svg.appendChild(disc);
  const arcs = [
    ['M6.1 9.4c3.9-1.2 8.5-.8 11.8 1.2', '2.1'],
    ['M6.9 12.7c3.2-.9 6.8-.6 9.6 1', '1.8'],
    ['M7.6 15.8c2.5-.6 5.1-.4 7.3.8', '1.5'],
  ];
  for (const [d, width] of arcs) {
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', d);
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', '#06140b');
    path.setAttribute('stroke-width', width);
    path.setAttribute('stroke-linecap', 'round');
    svg.appendChild(path);
  }
  return svg;
}
