// Making long and mixed texts readable in the detail pane: options kept whole
// across line ends, and over-long titles and tag lists cut short until the
// user asks for all of them.

// Escapes command text as esc does, and keeps each option's leading dashes
// together with the character after them (a break there would show "--" at
// the end of one line and "insecure" at the start of the next).
const OPTION_START = /(^|\s)(--?[^\s-])/g;
function escCmd(text) {
  const t = String(text === null || text === undefined ? '' : text);
  let out = '';
  let pos = 0;
  for (const m of t.matchAll(OPTION_START)) {
    const at = m.index + m[1].length;
    out += esc(t.slice(pos, at)) + '<span class="opt">' + esc(m[2]) + '</span>';
    pos = at + m[2].length;
  }
  return out + esc(t.slice(pos));
}

// Every .clamp element inside root that is cut short gets a "show all"
// button after it. Elements not laid out yet (a closed sheet) are measured
// again when they are shown.
function clampLong(root) {
  for (const c of root.querySelectorAll('.clamp')) {
    const next = c.nextElementSibling;
    if (next && next.classList.contains('showall')) continue;
    if (c.clientHeight === 0 || c.scrollHeight <= c.clientHeight + 1) continue;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'link showall';
    b.textContent = 'show all';
    b.addEventListener('click', () => {
      c.classList.remove('clamp');
      b.remove();
    });
    c.after(b);
  }
}
