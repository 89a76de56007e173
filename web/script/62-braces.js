// Braces in a command that belong to the shell or a tool, not to a
// placeholder, and that filling would misread: a placeholder inside an
// awk/sed/perl program ("awk '{print}'"), a brace group whose doubled
// braces filling would halve (a JSON body), template braces written single
// ("{{.Names}}"). The editor names them as the user types and offers the
// escape the syntax knows, doubled braces, in one click. The server applies
// the same rule to the import report; both are checked against one table of
// cases.

const BRACE_TOOLS = new Set(['awk', 'gawk', 'mawk', 'nawk', 'sed', 'gsed', 'perl']);
// What those programs put alone in braces (awk and perl statements, sed's
// one-letter commands); any other name there is likely a placeholder meant
// as one ("awk '/{pattern}/'").
const BRACE_TOOL_WORDS = new Set(['print', 'printf', 'next', 'nextfile', 'exit', 'getline', 'delete', 'last',
  'p', 'd', 'q', 'Q', 'n', 'N', 'P', 'D', 'h', 'H', 'g', 'G', 'x', 'l', 'z', 'F']);
const BRACE_SAMPLES = 3;
const BRACE_SAMPLE_CHARS = 40;

// The spans of the placeholders the server will find, by the hint's pattern;
// a rejected candidate consumes nothing, as in the server's scan.
function placeholderSpans(text) {
  const re = new RegExp(HINT_RE.source, 'g');
  const spans = [];
  let m;
  while ((m = re.exec(text)) !== null) {
    const start = m.index;
    const end = start + m[0].length;
    if ((start > 0 && (text[start - 1] === '$' || text[start - 1] === '{')) || text[end] === '}') {
      re.lastIndex = start + 1;
      continue;
    }
    spans.push([start, end]);
  }
  return spans;
}

// Whether pos lies inside a quoted argument of one of the tools, on its line.
function inToolProgram(text, pos) {
  const line = text.slice(text.lastIndexOf('\n', pos - 1) + 1, pos);
  let open = '';
  let toolSeen = false;
  let forTool = false;
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (open) {
      if (c === open) open = '';
      i++;
    } else if (c === '\'' || c === '"') {
      open = c;
      forTool = toolSeen;
      i++;
    } else if (c === ';' || c === '|' || c === '&') {
      toolSeen = false;
      i++;
    } else if (c === ' ' || c === '\t') {
      i++;
    } else {
      let j = i;
      while (j < line.length && !' \t\'";|&'.includes(line[j])) j++;
      const word = line.slice(i, j);
      if (BRACE_TOOLS.has(word.slice(word.lastIndexOf('/') + 1))) toolSeen = true;
      i = j;
    }
  }
  return open !== '' && forTool;
}

function insideSpans(spans, pos) {
  return spans.some(([s, e]) => pos >= s && pos < e);
}

function templateLike(text, open) {
  if (open > 0 && text[open - 1] === '$') return true;
  let i = open + 2;
  while (i < text.length && (text[i] === ' ' || text[i] === '-')) i++;
  return text[i] === '.' || text[i] === '$';
}

// [{start, end, kind}] in text order; kind is "tool", "halved" or "template".
function shellBraces(text) {
  const spans = placeholderSpans(text);
  const out = [];
  for (const [s, e] of spans) {
    // Only a bare {word}: a type or a default says it is meant.
    const word = text.slice(s + 1, e - 1);
    if (BRACE_TOOL_WORDS.has(word) && inToolProgram(text, s)) out.push({start: s, end: e, kind: 'tool'});
  }
  const stack = [];
  for (let i = 0; i < text.length; i++) {
    const span = spans.find(([s, e]) => i >= s && i < e);
    if (span) {
      i = span[1] - 1;
      continue;
    }
    if (text[i] === '{') {
      stack.push(i);
    } else if (text[i] === '}' && stack.length > 0) {
      const open = stack.pop();
      if (stack.length > 0) continue;
      let doubled = false;
      let allEven = true;
      let allTwo = true;
      for (let j = open; j <= i;) {
        if ((text[j] !== '{' && text[j] !== '}') || insideSpans(spans, j)) {
          j++;
          continue;
        }
        let r = j;
        while (r <= i && text[r] === text[j] && !insideSpans(spans, r)) r++;
        const len = r - j;
        if (len >= 2) doubled = true;
        if (len % 2) allEven = false;
        if (len !== 2) allTwo = false;
        j = r;
      }
      if (!doubled) continue;
      if (!allEven) out.push({start: open, end: i + 1, kind: 'halved'});
      else if (allTwo && templateLike(text, open)) out.push({start: open, end: i + 1, kind: 'template'});
    }
  }
  return out.sort((a, b) => a.start - b.start);
}

// Doubles the braces of every flagged piece; real placeholders inside a
// flagged group keep theirs.
function escapeShellBraces(text) {
  const found = shellBraces(text);
  if (found.length === 0) return text;
  const keep = placeholderSpans(text).filter(([s]) => !found.some((f) => f.kind === 'tool' && f.start === s));
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    out += c;
    if ((c === '{' || c === '}') && found.some((f) => i >= f.start && i < f.end) && !insideSpans(keep, i)) out += c;
  }
  return out;
}

function braceSample(text, f) {
  const piece = text.slice(f.start, f.end);
  return piece.length > BRACE_SAMPLE_CHARS ? piece.slice(0, BRACE_SAMPLE_CHARS) + '…' : piece;
}

// Shows the warning under the command field and wires its escape button.
function wireBraceWarning(field) {
  const box = el('e-braces');
  const list = el('e-braces-list');
  if (!box || !list) return;
  const update = () => {
    const found = shellBraces(field.value);
    box.hidden = found.length === 0;
    if (found.length === 0) return;
    const tool = found.filter((f) => f.kind === 'tool');
    const changed = found.filter((f) => f.kind !== 'tool');
    const parts = [];
    if (tool.length) parts.push(tool.slice(0, BRACE_SAMPLES).map((f) => braceSample(field.value, f)).join(' ') + ' would be asked for as a placeholder');
    if (changed.length) parts.push(changed.slice(0, BRACE_SAMPLES).map((f) => braceSample(field.value, f)).join(' ') + ' would lose braces when filled');
    const text = 'Shell braces? ' + parts.join('; ') + '.';
    if (list.textContent !== text) list.textContent = text;
  };
  el('e-braces-escape').addEventListener('click', () => {
    const next = escapeShellBraces(field.value);
    field.focus();
    // Through the editing command where there is one, so that undo brings
    // the old text back.
    field.select();
    let done = false;
    try {
      done = document.execCommand('insertText', false, next);
    } catch (e) {
      done = false;
    }
    if (!done || field.value !== next) {
      field.value = next;
      field.dispatchEvent(new Event('input', {bubbles: true}));
    }
  });
  field.addEventListener('input', update);
  update();
}
