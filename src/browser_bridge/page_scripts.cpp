#include "browser_bridge/page_scripts.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "common/json.h"

namespace corvu::browser_bridge {

const std::string_view kRefStorePrelude = R"JS(
function __corvuRefs() {
  var s = window.__corvuRefStore;
  if (!s) {
    s = { n: 0, byRef: {}, byEl: (typeof WeakMap === 'function') ? new WeakMap() : null };
    window.__corvuRefStore = s;
  }
  return s;
}
function __corvuRefFor(el) {
  var s = __corvuRefs();
  if (s.byEl && s.byEl.has(el)) return s.byEl.get(el);
  s.n += 1;
  var r = 'ref_' + s.n;
  s.byRef[r] = el;
  if (s.byEl) s.byEl.set(el, r);
  return r;
}
function __corvuByRef(ref) {
  var s = __corvuRefs();
  var el = Object.prototype.hasOwnProperty.call(s.byRef, ref) ? s.byRef[ref] : null;
  if (!el || !el.isConnected) return null;
  return el;
}
function __corvuHosts(root) {
  var hosts = [], all = root.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) if (all[i].shadowRoot) hosts.push(all[i]);
  return hosts;
}
function __corvuQueryAll(sel, root) {
  root = root || document;
  var hosts = __corvuHosts(root);
  if (!hosts.length) return Array.prototype.slice.call(root.querySelectorAll(sel));
  var out = [], all = root.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var e = all[i];
    if (e.matches(sel)) out.push(e);
    if (e.shadowRoot) out = out.concat(__corvuQueryAll(sel, e.shadowRoot));
  }
  return out;
}
function __corvuQuery(sel, root) {
  root = root || document;
  var el = root.querySelector(sel);
  if (el) return el;
  var hosts = __corvuHosts(root);
  for (var i = 0; i < hosts.length && !el; i++) el = __corvuQuery(sel, hosts[i].shadowRoot);
  return el;
}
)JS";

const std::string_view kFinderPrelude = R"JS(
function __corvuText(e) {
  var t = e.innerText;
  if (!t) t = e.value;
  return String(t || '').trim().toLowerCase();
}
function __corvuFind(ref, sel, txt) {
  var el = null;
  if (ref) el = __corvuByRef(ref);
  if (!el && sel) el = __corvuQuery(sel);
  if (!el && txt) {
    var want = String(txt).trim().toLowerCase();
    var all = __corvuQueryAll('a, button, [role=button], [role=link], [role=tab], [role=option], input[type=submit], input[type=button], label, summary');
    var best = null, bestLen = Infinity;
    for (var i = 0; i < all.length; i++) {
      var t = __corvuText(all[i]);
      if (!t) continue;
      if (t !== want && t.indexOf(want) < 0) continue;
      var r = all[i].getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (t.length < bestLen) { best = all[i]; bestLen = t.length; }
    }
    el = best;
  }
  return el;
}
function __corvuMissError(ref) {
  return ref ? 'no element matched \u2014 that ref may be stale (refs reset when the page navigates); read_web_page again' : 'no element matched';
}
function __corvuDescribe(el) {
  var pick = [el.innerText, el.value, el.getAttribute('aria-label'), el.getAttribute('title'), el.getAttribute('name')];
  var label = '';
  for (var i = 0; i < pick.length; i++) { if (pick[i]) { label = String(pick[i]); break; } }
  var r = el.getBoundingClientRect();
  return {
    label: label.trim().slice(0, 80),
    role: (el.getAttribute('role') || '').toLowerCase(),
    tag: el.localName,
    type: (typeof el.type === 'string' ? el.type : '').toLowerCase(),
    rect: [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]
  };
}
)JS";

const std::string_view kSensitiveFieldPrelude = R"JS(
function __corvuFocus() {
  var el = document.activeElement;
  for (var i = 0; el && i < 64; i++) {
    if (el.shadowRoot && el.shadowRoot.activeElement) { el = el.shadowRoot.activeElement; continue; }
    if (el.localName === 'iframe' || el.localName === 'frame') {
      var d = null;
      try { d = el.contentDocument; } catch (e) { d = null; }
      if (!d) return { el: el, opaque: true };
      el = d.activeElement || d.body;
      if (el && el.localName === 'body') break;
      continue;
    }
    break;
  }
  return { el: el, opaque: false };
}
function __corvuSensitive(el) {
  if (!el) return null;
  var t = (typeof el.type === 'string' ? el.type : '').toLowerCase();
  if (t === 'password') return 'a password field';
  var ac = String((el.getAttribute && el.getAttribute('autocomplete')) || '').toLowerCase();
  if (/cc-number|cc-csc|cc-exp/.test(ac)) return 'a payment card field';
  var ni = ((typeof el.name === 'string' ? el.name : '') + ' ' + (typeof el.id === 'string' ? el.id : '')).toLowerCase();
  if (/card.?number|cvv|cvc/.test(ni)) return 'a payment card field';
  return null;
}
)JS";

const std::string_view kElementHelpers = R"JS(
function __corvuLabel(el) {
  var pick = [el.innerText, el.value, el.getAttribute('aria-label'), el.getAttribute('placeholder'), el.getAttribute('name')];
  for (var i = 0; i < pick.length; i++) {
    if (pick[i]) return String(pick[i]).trim().replace(/\s+/g, ' ').slice(0, 80);
  }
  return '';
}
function __corvuPath(el) {
  if (el.id && el.id.length <= 200) return '#' + CSS.escape(el.id);
  var steps = [];
  var n = el;
  while (n && n.nodeType === 1 && steps.length < 5) {
    var step = n.localName;
    if (n.id && n.id.length <= 200) { steps.unshift('#' + CSS.escape(n.id)); break; }
    var p = n.parentElement;
    if (p) {
      var same = 0, k = 0;
      for (var c = p.firstElementChild; c; c = c.nextElementSibling) {
        if (c.localName === n.localName) { same++; if (c === n) k = same; }
      }
      if (same > 1) step += ':nth-of-type(' + k + ')';
    }
    steps.unshift(step);
    n = p;
  }
  return steps.join(' > ');
}
)JS";

const std::string_view kInteractiveSelector =
    "a[href], button, input, select, textarea, [role=button], [role=link], [role=tab], [role=checkbox], "
    "[role=menuitem], [role=option], [role=combobox], [contenteditable=true i], [contenteditable=\"\"], "
    "[contenteditable=plaintext-only i], summary, [onclick]";

// The title and address are cut (1,000 and 2,000 code units) so that a page with a huge title
// cannot make its answer too large to carry.
const std::string_view kReadyStateProbe =
    "JSON.stringify({ready: document.readyState, title: String(document.title).slice(0, 1000), url: "
    "location.href.slice(0, 2000)})";
const std::string_view kViewportProbe =
    "JSON.stringify({ok: true, width: window.innerWidth, height: window.innerHeight})";

const std::string_view kGoBackScript = R"JS((function () {
  var from = location.href;
  history.back();
  return JSON.stringify({ ok: true, from: from, note: 'going back \u2014 wait_for_page, then read_web_page (element refs reset on navigation)' });
})())JS";

const std::string_view kConsoleHookScript = R"JS((function () {
  var c = window.__corvuConsole;
  if (c) {
    var out = c.buf.splice(0, c.buf.length);
    return JSON.stringify({ ok: true, entries: out });
  }
  var buf = [];
  function record(level, args) {
    try {
      var parts = [];
      for (var i = 0; i < args.length; i++) {
        var a = args[i];
        if (typeof a === 'string') { parts.push(a); continue; }
        var s;
        try { s = JSON.stringify(a); } catch (e) { s = String(a); }
        parts.push(s === undefined ? '' : s);
      }
      buf.push({ level: level, text: parts.join(' ').slice(0, 500) });
      if (buf.length > 200) buf.shift();
    } catch (e) {}
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      record(level, arguments);
      if (typeof original === 'function') return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (ev) {
    record('error', [(ev.message || 'error') + ' (' + (ev.filename || '') + ':' + (ev.lineno || 0) + ')']);
  });
  window.addEventListener('unhandledrejection', function (ev) {
    var reason;
    try { reason = String(ev.reason); } catch (e) { reason = ''; }
    record('error', ['Unhandled rejection: ' + reason.slice(0, 300)]);
  });
  window.__corvuConsole = { buf: buf };
  return JSON.stringify({ ok: true, entries: [], note: 'console capture just started on this page \u2014 only messages from now on are recorded; act, then read again' });
})())JS";

namespace {

std::string iife(std::string_view preludes, std::string_view head, std::string_view body) {
  std::string out;
  out.reserve(preludes.size() + head.size() + body.size() + 32);
  out += "(function () {\n";
  out += preludes;
  out += head;
  out += body;
  out += "\n})()";
  return out;
}

std::string target_head(const OptText& ref, const OptText& selector, const OptText& text) {
  return "var __ref = " + js_literal(ref) + ", __sel = " + js_literal(selector) + ", __txt = " + js_literal(text) +
         ";\n";
}

std::string json_string(const std::string& s) {
  // dump() throws on invalid UTF-8; replace keeps the literal well formed.
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string js_literal(const OptText& text) { return text ? json_string(*text) : std::string("null"); }

std::string click_script(const OptText& ref, const OptText& selector, const OptText& text) {
  static constexpr std::string_view kBody = R"JS(
var el = __corvuFind(__ref, __sel, __txt);
if (!el) return JSON.stringify({ ok: false, error: __corvuMissError(__ref) });
var d = __corvuDescribe(el);
el.scrollIntoView({ block: 'center' });
el.click();
d.ok = true;
d.clicked = d.label || el.localName;
return JSON.stringify(d);)JS";
  std::string preludes = std::string(kRefStorePrelude) + std::string(kFinderPrelude);
  return iife(preludes, target_head(ref, selector, text), kBody);
}

std::string hover_script(const OptText& ref, const OptText& selector, const OptText& text) {
  static constexpr std::string_view kBody = R"JS(
var el = __corvuFind(__ref, __sel, __txt);
if (!el) return JSON.stringify({ ok: false, error: __corvuMissError(__ref) });
var d = __corvuDescribe(el);
el.scrollIntoView({ block: 'center' });
var r = el.getBoundingClientRect();
var x = r.left + r.width / 2, y = r.top + r.height / 2;
['pointerover', 'pointerenter', 'pointermove', 'mouseover', 'mouseenter', 'mousemove'].forEach(function (type) {
  try {
    var bubbles = !(type === 'pointerenter' || type === 'mouseenter');
    el.dispatchEvent(new MouseEvent(type, { bubbles: bubbles, cancelable: true, clientX: x, clientY: y, view: window }));
  } catch (e) {}
});
return JSON.stringify({ ok: true, hovered: d.label || el.localName, note: 'synthetic hover \u2014 JS-driven menus and tooltips open; a CSS-only :hover state does not' });)JS";
  std::string preludes = std::string(kRefStorePrelude) + std::string(kFinderPrelude);
  return iife(preludes, target_head(ref, selector, text), kBody);
}

std::string locate_point_script(const OptText& ref, const OptText& selector, const OptText& text) {
  static constexpr std::string_view kBody = R"JS(
var el = null;
var store = window.__corvuRefStore;
if (__ref && store && store.byRef && Object.prototype.hasOwnProperty.call(store.byRef, __ref)) {
  var cand = store.byRef[__ref];
  if (cand && cand.isConnected) el = cand;
}
if (!el && __sel) el = document.querySelector(__sel);
if (!el && __txt) {
  var want = String(__txt).trim().toLowerCase();
  var all = document.querySelectorAll('a, button, [role=button], [role=link], [role=tab], input[type=submit], input[type=button], label, summary');
  var best = null, bestLen = Infinity;
  for (var i = 0; i < all.length; i++) {
    var t = all[i].innerText;
    if (!t) t = all[i].value;
    t = String(t || '').trim().toLowerCase();
    if (!t) continue;
    if (t !== want && t.indexOf(want) < 0) continue;
    var b = all[i].getBoundingClientRect();
    if (b.width === 0 && b.height === 0) continue;
    if (t.length < bestLen) { best = all[i]; bestLen = t.length; }
  }
  el = best;
}
if (!el) return JSON.stringify({ ok: false, error: 'no element matched' });
el.scrollIntoView({ block: 'center' });
var r = el.getBoundingClientRect();
if (r.width === 0 && r.height === 0) return JSON.stringify({ ok: false, error: 'element is not visible' });
var label = el.innerText || el.value || el.localName;
return JSON.stringify({ ok: true, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), label: String(label).trim().slice(0, 80) });)JS";
  return "\n" + iife("", target_head(ref, selector, text), kBody) + "\n";
}

std::string fill_script(std::string_view fields_json) {
  static constexpr std::string_view kBody = R"JS(
var out = [];
for (var i = 0; i < __fields.length; i++) {
  var f = __fields[i] || {};
  var where = f.ref || f.selector || '(no target)';
  var el = null;
  if (f.ref) el = __corvuByRef(f.ref);
  if (!el && f.selector) el = __corvuQuery(f.selector);
  if (!el) {
    out.push({ selector: where, ok: false, error: (f.ref && !f.selector) ? 'not found \u2014 that ref may be stale; read_web_page again' : 'not found' });
    continue;
  }
  try {
    var isField = el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
    if (!isField && !el.isContentEditable) {
      var wants = 'input, textarea, select, [contenteditable="true" i], [contenteditable=""], [contenteditable="plaintext-only" i]';
      var inner = el.querySelector(wants) || (el.shadowRoot && el.shadowRoot.querySelector(wants));
      if (inner) {
        el = inner;
        isField = el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
      }
    }
    var why = __corvuSensitive(el);
    if (why) {
      out.push({ selector: where, ok: false, error: 'refused: ' + why + ' \u2014 credentials and payment details are the user\'s to enter' });
      continue;
    }
    if (!isField && el.isContentEditable) {
      el.focus();
      var text = String(f.value);
      var inserted = false;
      try { document.execCommand('selectAll'); inserted = document.execCommand('insertText', false, text); } catch (e) { inserted = false; }
      if (!inserted) el.textContent = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      out.push({ selector: where, ok: true, kind: 'contenteditable' });
      continue;
    }
    if (!isField) {
      out.push({ selector: where, ok: false, error: 'not a text field (a ' + el.localName + ' custom control) \u2014 click it, then type with press_page_keys' });
      continue;
    }
    var type = (typeof el.type === 'string' ? el.type : '').toLowerCase();
    if (type === 'checkbox' || type === 'radio') {
      var want = f.value === true || f.value === 'true';
      el.checked = want;
      el.dispatchEvent(new Event('change', { bubbles: true }));
      var pick = [el.innerText, el.value, el.getAttribute('aria-label')];
      var label = '';
      for (var j = 0; j < pick.length; j++) { if (pick[j]) { label = String(pick[j]); break; } }
      out.push({ selector: where, ok: el.checked === want, kind: type, want: want, checked: el.checked,
                 label: label.trim().slice(0, 80), role: (el.getAttribute('role') || '').toLowerCase(), tag: el.localName });
      continue;
    }
    var proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
              : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    var desc = Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) desc.set.call(el, f.value); else el.value = f.value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    out.push({ selector: where, ok: true });
  } catch (e) {
    out.push({ selector: where, ok: false, error: String((e && e.message) || e).slice(0, 200) });
  }
}
return JSON.stringify(out);)JS";
  std::string preludes = std::string(kSensitiveFieldPrelude) + std::string(kRefStorePrelude);
  return iife(preludes, "var __fields = " + std::string(fields_json) + ";\n", kBody);
}

std::string select_script(const OptText& ref, const OptText& selector, const std::string& value) {
  static constexpr std::string_view kBody = R"JS(
var el = null;
if (__ref) el = __corvuByRef(__ref);
if (!el && __sel) el = __corvuQuery(__sel);
if (!el || el.localName !== 'select') {
  return JSON.stringify({ ok: false, error: (__ref && !el) ? 'no select matched \u2014 that ref may be stale; read_web_page again' : 'no select matched' });
}
var hit = null;
for (var i = 0; i < el.options.length; i++) {
  var o = el.options[i];
  if (o.value === __want || o.text.trim() === __want) { hit = o; break; }
}
if (!hit) return JSON.stringify({ ok: false, error: 'no option matched' });
el.value = hit.value;
el.dispatchEvent(new Event('change', { bubbles: true }));
return JSON.stringify({ ok: true, selected: hit.text.trim().slice(0, 80) });)JS";
  std::string head = "var __ref = " + js_literal(ref) + ", __sel = " + js_literal(selector) +
                     ", __want = " + json_string(value) + ";\n";
  return iife(kRefStorePrelude, head, kBody);
}

std::string press_keys_script(std::string_view keys_json) {
  static constexpr std::string_view kBody = R"JS(
var NAMED = {
  enter: ['Enter', 'Enter', 13], tab: ['Tab', 'Tab', 9], escape: ['Escape', 'Escape', 27], esc: ['Escape', 'Escape', 27],
  backspace: ['Backspace', 'Backspace', 8], 'delete': ['Delete', 'Delete', 46],
  arrowup: ['ArrowUp', 'ArrowUp', 38], up: ['ArrowUp', 'ArrowUp', 38],
  arrowdown: ['ArrowDown', 'ArrowDown', 40], down: ['ArrowDown', 'ArrowDown', 40],
  arrowleft: ['ArrowLeft', 'ArrowLeft', 37], left: ['ArrowLeft', 'ArrowLeft', 37],
  arrowright: ['ArrowRight', 'ArrowRight', 39], right: ['ArrowRight', 'ArrowRight', 39],
  home: ['Home', 'Home', 36], end: ['End', 'End', 35], pageup: ['PageUp', 'PageUp', 33], pagedown: ['PageDown', 'PageDown', 34],
  space: [' ', 'Space', 32]
};
for (var f = 1; f <= 12; f++) NAMED['f' + f] = ['F' + f, 'F' + f, 111 + f];
var RELOAD = ['f5', 'ctrl+r', 'cmd+r', 'meta+r', 'command+r', 'control+r', 'ctrl+f5', 'cmd+shift+r', 'ctrl+shift+r'];
var results = [];
var allOk = true;
for (var i = 0; i < __keys.length; i++) {
  var spec = __keys[i];
  if (RELOAD.indexOf(spec.toLowerCase().replace(/\s+/g, '')) >= 0) {
    setTimeout(function () { location.reload(); }, 0);
    results.push({ key: spec, ok: true, reloaded: true });
    continue;
  }
  var parts = spec.split('+');
  var name = parts[parts.length - 1];
  var mods = { shift: false, ctrl: false, alt: false, meta: false };
  for (var m = 0; m < parts.length - 1; m++) {
    var w = parts[m].toLowerCase();
    if (w === 'shift') mods.shift = true;
    else if (w === 'ctrl' || w === 'control') mods.ctrl = true;
    else if (w === 'alt' || w === 'option') mods.alt = true;
    else if (w === 'meta' || w === 'cmd' || w === 'command') mods.meta = true;
  }
  var k = null;
  var lower = name.toLowerCase();
  if (Object.prototype.hasOwnProperty.call(NAMED, lower)) k = { key: NAMED[lower][0], code: NAMED[lower][1], keyCode: NAMED[lower][2] };
  else if (name.length === 1) k = { key: name, code: 'Key' + name.toUpperCase(), keyCode: name.toUpperCase().charCodeAt(0) };
  if (!k) { results.push({ key: spec, ok: false, error: 'unknown key' }); allOk = false; continue; }
  // The focused element itself: through open shadow roots and frames of this site.
  var focus = __corvuFocus();
  var target = focus.el || document.body;
  var printable = k.key.length === 1 && !mods.ctrl && !mods.meta && !mods.alt;
  if (printable) {
    var why = focus.opaque ? 'a frame of another site, whose field cannot be checked' : __corvuSensitive(target);
    if (why) {
      results.push({ key: spec, ok: false, error: 'refused: typing into ' + why + ' \u2014 credentials and payment details are the user\'s to enter' });
      allOk = false;
      continue;
    }
  }
  var init = { bubbles: true, cancelable: true, key: k.key, code: k.code, keyCode: k.keyCode, which: k.keyCode,
               shiftKey: mods.shift, ctrlKey: mods.ctrl, altKey: mods.alt, metaKey: mods.meta };
  target.dispatchEvent(new KeyboardEvent('keydown', init));
  if (printable) {
    target.dispatchEvent(new KeyboardEvent('keypress', init));
    if (document.execCommand) { try { document.execCommand('insertText', false, k.key); } catch (e) {} }
  }
  target.dispatchEvent(new KeyboardEvent('keyup', init));
  results.push({ key: spec, ok: true });
}
return JSON.stringify({ ok: allOk, keys: results, note: 'synthetic key events \u2014 a control that only accepts trusted input may ignore them; for filling fields use fill_web_form' });)JS";
  return iife(kSensitiveFieldPrelude, "var __keys = " + std::string(keys_json) + ";\n", kBody);
}

std::string scroll_script(std::int64_t dy) {
  return "(function () {\nwindow.scrollBy(0, " + std::to_string(dy) +
         ");\nreturn JSON.stringify({ ok: true, y: window.scrollY, max: Math.max(0, "
         "document.documentElement.scrollHeight - window.innerHeight) });\n})()";
}

std::string read_page_script(std::size_t text_cap, std::size_t element_cap) {
  static constexpr std::string_view kTextWalk = R"JS(
var parts = [], len = 0;
function add(s) { if (len < MAX) { parts.push(s); len += s.length; } }
var SKIP = { script: 1, style: 1, noscript: 1, template: 1, svg: 1, canvas: 1, iframe: 1, video: 1, audio: 1, nav: 1,
             footer: 1, aside: 1, select: 1, textarea: 1, button: 1, input: 1 };
var BLOCK = { p: 1, div: 1, section: 1, article: 1, main: 1, header: 1, ul: 1, ol: 1, table: 1, blockquote: 1, pre: 1,
              figure: 1, figcaption: 1, dl: 1, dt: 1, dd: 1, form: 1, fieldset: 1 };
function norm(s) { return String(s || '').replace(/\s+/g, ' '); }
function walk(node) {
  var kids = node.childNodes;
  for (var i = 0; i < kids.length; i++) {
    if (len >= MAX) return;
    var c = kids[i];
    if (c.nodeType === 3) { var t = norm(c.nodeValue); if (t.trim()) add(t); continue; }
    if (c.nodeType !== 1) continue;
    var tag = c.localName;
    if (SKIP[tag] || c.hasAttribute('hidden') || c.getAttribute('aria-hidden') === 'true') continue;
    var role = c.getAttribute('role');
    if (role === 'navigation' || role === 'banner' || role === 'contentinfo') continue;
    if (/^h[1-6]$/.test(tag)) {
      var h = norm(c.innerText).trim();
      if (h) add('\n\n' + '#'.repeat(Number(tag.charAt(1))) + ' ' + h.slice(0, 200) + '\n');
      continue;
    }
    if (tag === 'li') { add('\n- '); walk(c); continue; }
    if (tag === 'a') {
      var at = norm(c.innerText).trim().slice(0, 120);
      var href = c.getAttribute('href') || '';
      if (at && href && href.indexOf('javascript:') !== 0) add('[' + at + '](' + href.slice(0, 200) + ')');
      else if (at) add(at);
      continue;
    }
    if (tag === 'br') { add('\n'); continue; }
    if (tag === 'tr') { add('\n'); walk(c); continue; }
    if (tag === 'td' || tag === 'th') { walk(c); add(' | '); continue; }
    if (BLOCK[tag]) { add('\n'); walk(c); add('\n'); continue; }
    walk(c);
  }
}
var root = document.querySelector('main, [role=main], article') || document.body;
var text = '';
if (root) {
  walk(root);
  text = parts.join('').replace(/[ \t]+/g, ' ').replace(/ ?\n ?/g, '\n').replace(/\n{3,}/g, '\n\n').trim().slice(0, MAX);
}
)JS";
  static constexpr std::string_view kElements = R"JS(
var elements = [];
for (var e = 0; e < all.length && elements.length < CAP; e++) {
  var el = all[e];
  var b = el.getBoundingClientRect();
  if (b.width === 0 && b.height === 0) continue;
  var row = { ref: __corvuRefFor(el), tag: el.localName };
  if (typeof el.type === 'string' && el.type) row.type = el.type;
  row.text = __corvuLabel(el);
  row.selector = __corvuPath(el);
  if ((el.localName === 'input' && String(el.type).toLowerCase() !== 'password') || el.localName === 'select') {
    var v = String(el.value == null ? '' : el.value).slice(0, 80);
    if (v) row.value = v;
  }
  if (el.localName === 'a') row.href = (el.getAttribute('href') || '').slice(0, 200);
  elements.push(row);
}
return JSON.stringify({ title: String(document.title).slice(0, 1000), url: location.href.slice(0, 2000), ready: document.readyState, text: text, elements: elements,
                        note: 'element refs (ref_N) are stable on this page until it navigates; after navigation, read again' });)JS";
  std::string head = "var MAX = " + std::to_string(text_cap) + ";\n";
  std::string body(kTextWalk);
  body += "var all = __corvuQueryAll('" + std::string(kInteractiveSelector) + "');\n";
  body += "var CAP = " + std::to_string(element_cap) + ";\n";
  body += kElements;
  return iife(std::string(kRefStorePrelude) + std::string(kElementHelpers), head, body);
}

std::string find_element_script(const std::string& query, std::size_t match_cap) {
  static constexpr std::string_view kBody = R"JS(
var phrase = String(__query).trim().toLowerCase();
if (!phrase) return JSON.stringify({ ok: false, error: 'give a query to find' });
var STOP = {};
['a', 'an', 'the', 'of', 'to', 'for', 'on', 'in', 'at', 'and', 'or', 'with', 'button', 'btn', 'link', 'field', 'input',
 'box', 'textbox', 'text', 'icon', 'element', 'tab', 'menu', 'item', 'option', 'dropdown', 'select', 'checkbox', 'click',
 'area', 'section', 'bar', 'form', 'control'].forEach(function (w) { STOP[w] = 1; });
var words = phrase.split(/[^a-z0-9]+/).filter(function (w) { return w && !STOP[w]; });
var all = __corvuQueryAll(__selector);
var exact = [], scored = [];
for (var i = 0; i < all.length; i++) {
  var el = all[i];
  var b = el.getBoundingClientRect();
  if (b.width === 0 && b.height === 0) continue;
  var label = __corvuLabel(el);
  var search = [label, el.getAttribute('aria-label') || '', typeof el.name === 'string' ? el.name : '', el.id || '',
                el.getAttribute('placeholder') || '', el.getAttribute('title') || ''].join(' ').toLowerCase();
  if (search.indexOf(phrase) >= 0) { if (exact.length < LIMIT) exact.push(el); continue; }
  if (!words.length) continue;
  var count = 0;
  for (var w = 0; w < words.length; w++) if (search.indexOf(words[w]) >= 0) count++;
  if (count >= 1) scored.push({ el: el, count: count, len: label.length || 999, at: scored.length });
}
function row(el) {
  var r = { ref: __corvuRefFor(el), tag: el.localName };
  if (typeof el.type === 'string' && el.type) r.type = el.type;
  r.text = __corvuLabel(el);
  r.selector = __corvuPath(el);
  return r;
}
if (exact.length) return JSON.stringify({ ok: true, matches: exact.map(row) });
scored.sort(function (a, b) { return (b.count - a.count) || (a.len - b.len) || (a.at - b.at); });
var every = scored.filter(function (s) { return s.count === words.length; });
if (every.length) {
  return JSON.stringify({ ok: true, matches: every.slice(0, LIMIT).map(function (s) { return row(s.el); }),
                          note: 'matched every word of the query, not the exact phrase' });
}
if (scored.length) {
  return JSON.stringify({ ok: false, error: 'nothing matched the whole query \u2014 the closest controls are in candidates; act on one of their refs if it is the one you meant',
                          candidates: scored.slice(0, 8).map(function (s) { return row(s.el); }) });
}
return JSON.stringify({ ok: false, error: 'nothing matched \u2014 read_web_page lists every interactive element' });)JS";
  std::string head = "var __query = " + json_string(query) + ";\nvar __selector = '" +
                     std::string(kInteractiveSelector) + "';\nvar LIMIT = " + std::to_string(match_cap) + ";\n";
  return iife(std::string(kRefStorePrelude) + std::string(kElementHelpers), head, kBody);
}

std::string wrap_eval_script(const std::string& script, std::size_t cap) {
  static constexpr std::string_view kBody = R"JS(
function __fail(e) {
  var m = (e && e.message) ? e.message : String(e);
  return JSON.stringify({ ok: false, error: String(m).slice(0, 500) });
}
var __value;
try {
  __value = (new Function('return (' + __src + '\n);'))();
} catch (e) {
  if (!(e instanceof SyntaxError)) return __fail(e);
  try {
    if (/(^|[;\s{])return\b/.test(__src)) __value = (new Function(__src))();
    else __value = (0, eval)(__src);
  } catch (e2) {
    return __fail(e2);
  }
}
var __json;
try { __json = JSON.stringify(__value); } catch (e) { __json = undefined; }
if (__json === undefined) {
  try { __json = JSON.stringify(String(__value)); } catch (e) { __json = '"[unserializable]"'; }
}
if (__json.length > __cap) return JSON.stringify({ ok: true, truncated: true, result: __json.slice(0, __cap) });
return '{"ok":true,"result":' + __json + '}';)JS";
  std::string head = "var __src = " + json_string(script) + ";\nvar __cap = " + std::to_string(cap) + ";\n";
  return iife("", head, kBody);
}

std::string dialog_script(bool accept, const OptText& prompt_text) {
  static constexpr std::string_view kBody = R"JS(
if (!window.__corvuDialog) window.__corvuDialog = { log: [] };
var log = window.__corvuDialog.log;
function msg(m) { return String(m === undefined ? '' : m).slice(0, 300); }
// The log keeps the newest 200 entries, as the console capture does: a page that raises dialogs
// without end must not grow an answer past what one message can carry.
function note(entry) { log.push(entry); if (log.length > 200) log.splice(0, log.length - 200); }
window.alert = function (m) { note({ type: 'alert', message: msg(m) }); };
window.confirm = function (m) { note({ type: 'confirm', message: msg(m), accepted: __accept }); return __accept; };
window.prompt = function (m, def) {
  var reply = null;
  if (__accept) reply = (__text !== null) ? __text : (def !== undefined && def !== null ? String(def) : '');
  note({ type: 'prompt', message: msg(m), answered: reply !== null });
  return reply;
};
var seen = log.splice(0, log.length);
return JSON.stringify({ ok: true, armed: __accept ? 'accept' : 'dismiss', seen: seen,
                        note: 'dialogs on this page now auto-answer; navigation resets this \u2014 re-arm after navigating' });)JS";
  std::string head =
      std::string("var __accept = ") + (accept ? "true" : "false") + ", __text = " + js_literal(prompt_text) + ";\n";
  return iife("", head, kBody);
}

bool is_http_url(std::string_view url) {
  // Trim Unicode white space at both ends, then compare the ASCII-lower-cased start.
  auto is_ws_at = [&](std::size_t i, std::size_t& len) {
    UChar32 c;
    std::int32_t at = static_cast<std::int32_t>(i);
    U8_NEXT(url.data(), at, static_cast<std::int32_t>(url.size()), c);
    len = static_cast<std::size_t>(at) - i;
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  };
  std::size_t start = 0, len = 0;
  while (start < url.size() && is_ws_at(start, len)) start += len;
  std::string head;
  for (std::size_t i = start; i < url.size() && head.size() < 8; ++i) {
    char c = url[i];
    head += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return head.starts_with("http://") || head.starts_with("https://");
}

std::string strip_script_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
    out.append(text.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::optional<std::string_view> script_touches_storage(std::string_view script) {
  std::string stripped = strip_script_whitespace(script);
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(stripped.data(), static_cast<std::int32_t>(stripped.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  struct Pattern {
    std::string_view text;
    std::string_view kind;
  };
  static constexpr std::array<Pattern, 9> kPatterns{{
      {"document.cookie", "cookies"},
      {"document[\"cookie", "cookies"},
      {"document['cookie", "cookies"},
      {"document[`cookie", "cookies"},
      {"localstorage", "site storage"},
      {"sessionstorage", "site storage"},
      {"indexeddb", "site storage"},
      {"opendatabase", "site storage"},
      {"cookiestore", "cookies"},
  }};
  for (const auto& p : kPatterns)
    if (lowered.find(p.text) != std::string::npos) return p.kind;
  return std::nullopt;
}

std::string storage_refusal(std::string_view kind) {
  return "Refused: that script touches " + std::string(kind) +
         ". Reading or writing cookies and site storage is off-limits (a hostile page could exfiltrate the user's "
         "live sessions). Read the page instead \u2014 it shows whether the user is signed in.";
}

}  // namespace corvu::browser_bridge
