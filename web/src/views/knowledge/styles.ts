// The look of the knowledge sidebar and entry view, from the page's tokens.
import { fonts, palette, surfaces } from "../../ui/tokens";

export const KNOWLEDGE_CSS = `
@keyframes ks-slide { from { transform: translateX(-280px); opacity: 0; } to { transform: none; opacity: 1; } }
.ks-root { display: flex; flex-direction: column; background: ${surfaces.panel.bg}; backdrop-filter: ${surfaces.panel.blur};
  border-right: 1px solid ${palette.border}; font-family: ${fonts.sans}; color: ${palette.body}; box-sizing: border-box; }
.ks-header { display: flex; align-items: center; gap: 4px; padding: 14px 12px 10px; }
.ks-title { font-size: 13px; font-weight: 600; color: ${palette.heading}; letter-spacing: 0.01em; }
.ks-icon-btn, .ks-hover-btn { background: none; border: none; color: ${palette.secondary}; cursor: pointer; padding: 5px; border-radius: 6px;
  display: inline-flex; align-items: center; }
.ks-icon-btn:hover { background: rgba(255,255,255,0.07); color: ${palette.heading}; }
.ks-search { display: flex; align-items: center; gap: 7px; margin: 0 12px 8px; padding: 7px 10px; border-radius: 8px;
  background: rgba(255,255,255,0.03); border: 1px solid ${palette.border}; }
.ks-search input { flex: 1; min-width: 0; background: none; border: none; outline: none; color: ${palette.heading}; font: 12px ${fonts.sans}; }
.ks-search input::placeholder { color: ${palette.muted}; }
.ks-scroll { flex: 1; overflow-y: auto; padding: 2px 6px 12px; }
.ks-section { display: flex; width: 100%; align-items: center; gap: 6px; padding: 9px 6px 5px; background: none; border: none; cursor: pointer;
  color: ${palette.muted}; font: 600 10px ${fonts.mono}; letter-spacing: 0.14em; text-transform: uppercase; }
.ks-section:hover { color: ${palette.secondary}; }
.ks-row { position: relative; display: flex; align-items: center; gap: 7px; width: 100%; box-sizing: border-box; min-height: 28px;
  padding: 4px 6px; border-radius: 6px; cursor: pointer; font-size: 12.5px; color: ${palette.body}; user-select: none; text-align: left; }
.ks-plain { background: none; border: none; font-family: ${fonts.sans}; }
.ks-row:hover { background: rgba(255,255,255,0.05); }
.ks-row:focus-visible { outline: none; box-shadow: 0 0 0 2px rgba(255,109,0,0.35); }
.ks-selected { background: rgba(255,109,0,0.12) !important; color: ${palette.heading}; box-shadow: inset 2px 0 0 ${palette.accent}; }
.ks-dragging { opacity: 0.45; }
/* Off-screen rows of a long tree skip style and layout until scrolled to. */
.ks-entry { content-visibility: auto; contain-intrinsic-size: auto 28px; }
.ks-line-before::before, .ks-line-after::after { content: ""; position: absolute; left: 6px; right: 6px; height: 2px; background: ${palette.accent};
  border-radius: 1px; box-shadow: 0 0 6px ${palette.accentGlow}; }
.ks-line-before::before { top: -1px; } .ks-line-after::after { bottom: -1px; }
.ks-name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.ks-count { font: 10.5px ${fonts.mono}; color: ${palette.muted}; margin-left: auto; }
.ks-section .ks-count { margin-left: 4px; }
.ks-hover-btn { opacity: 0; padding: 3px; }
.ks-row:hover .ks-hover-btn { opacity: 1; }
.ks-hover-btn:hover { color: ${palette.red}; background: rgba(239,68,68,0.1); }
.ks-shares { display: inline-flex; gap: 3px; }
.ks-dot { width: 7px; height: 7px; border-radius: 50%; display: inline-block; flex-shrink: 0; }
.ks-empty { padding: 6px 12px; font-size: 11.5px; color: ${palette.muted}; font-style: italic; }
.ks-center { text-align: center; padding-top: 18px; font-style: normal; }
.ks-drop-here { border: 1px dashed rgba(255,255,255,0.1); border-radius: 6px; margin: 2px 6px; }
.ks-input { flex: 1; min-width: 0; background: rgba(0,0,0,0.35); border: 1px solid rgba(255,109,0,0.5); border-radius: 5px; outline: none;
  color: ${palette.heading}; font: 12.5px ${fonts.sans}; padding: 3px 6px; }
.ks-unsaved { padding: 2px 10px 4px; font-size: 11px; line-height: 1.35; color: rgba(255,150,150,0.95); }
.ks-world { padding: 2px 0 6px; }
.ks-world-name { display: flex; align-items: center; gap: 7px; padding: 5px 8px; font-size: 12px; color: ${palette.secondary}; }
.ks-footer { display: flex; align-items: center; gap: 8px; padding: 10px 12px; border-top: 1px solid ${palette.border}; }
.ks-upload { display: inline-flex; align-items: center; gap: 6px; padding: 6px 10px; border-radius: 7px; cursor: pointer;
  background: rgba(255,255,255,0.05); border: 1px solid ${palette.border}; color: ${palette.heading};
  font: 600 10.5px ${fonts.mono}; letter-spacing: 0.1em; text-transform: uppercase; }
.ks-upload:disabled { opacity: 0.5; cursor: default; }
.ks-total { margin-left: auto; font: 10.5px ${fonts.mono}; color: ${palette.muted}; }
.ks-resize { position: absolute; top: 0; right: -3px; width: 6px; height: 100%; cursor: col-resize; z-index: 2; }
.ks-resize:hover { background: rgba(255,109,0,0.25); }
.ks-menu { position: fixed; z-index: 1000; min-width: 170px; padding: 5px; border-radius: 9px; background: ${surfaces.dropdown.bg};
  border: 1px solid ${palette.border2}; box-shadow: 0 8px 32px rgba(0,0,0,0.5); display: flex; flex-direction: column; }
.ks-menu > button { text-align: left; background: none; border: none; color: ${palette.body}; font: 12.5px ${fonts.sans}; padding: 7px 10px;
  border-radius: 6px; cursor: pointer; }
.ks-menu > button:hover { background: rgba(255,255,255,0.07); color: ${palette.heading}; }
.ks-menu .ks-danger { color: ${palette.red}; }
.ks-swatches { display: grid; grid-template-columns: repeat(5, 18px); gap: 6px; padding: 6px 10px 8px; }
.ks-swatch { width: 18px; height: 18px; border-radius: 50%; border: 1px solid rgba(255,255,255,0.25); cursor: pointer; }
.ks-backdrop { position: fixed; inset: 0; z-index: 1000; background: ${surfaces.overlay.bg}; backdrop-filter: ${surfaces.overlay.blur};
  display: flex; align-items: center; justify-content: center; }
.ks-dialog { width: 360px; padding: 20px; border-radius: 12px; background: ${surfaces.modal.bg}; border: 1px solid ${palette.border2};
  box-shadow: 0 20px 60px rgba(0,0,0,0.5); font-family: ${fonts.sans}; }
.ks-dialog h3 { margin: 0 0 8px; font-size: 15px; color: ${palette.heading}; }
.ks-dialog p { margin: 0 0 18px; font-size: 13px; line-height: 1.5; color: ${palette.secondary}; }
.ks-dialog strong { color: ${palette.heading}; }
.ks-dialog-actions { display: flex; justify-content: flex-end; gap: 8px; }
.ks-btn { padding: 7px 14px; border-radius: 8px; cursor: pointer; background: rgba(255,255,255,0.06); border: 1px solid ${palette.border2};
  color: ${palette.heading}; font: 600 11px ${fonts.mono}; letter-spacing: 0.1em; text-transform: uppercase; }
.ks-btn:disabled { opacity: 0.45; cursor: not-allowed; }
.ks-btn-danger { background: rgba(239,68,68,0.12); border-color: rgba(239,68,68,0.45); color: ${palette.red}; }
.ks-btn-primary { background: ${palette.accent}; border-color: ${palette.accent}; color: #130800; }
.ks-drag-label { position: fixed; z-index: 1100; pointer-events: none; padding: 4px 9px; border-radius: 6px; font-size: 12px;
  background: rgba(20,20,25,0.95); border: 1px solid rgba(255,109,0,0.5); color: ${palette.heading}; box-shadow: 0 6px 18px rgba(0,0,0,0.5); }

.kev-root { height: 100%; display: flex; flex-direction: column; font-family: ${fonts.sans}; color: ${palette.body}; min-height: 0; }
.kev-header { display: flex; align-items: center; gap: 10px; padding: 4px 0 10px; }
.kev-title { margin: 0; font-size: 22px; font-weight: 650; color: ${palette.heading}; letter-spacing: -0.01em; cursor: text; flex: 1; min-width: 0; }
.kev-title-input { flex: 1; font: 650 22px ${fonts.sans}; color: ${palette.heading}; background: rgba(0,0,0,0.3);
  border: 1px solid rgba(255,109,0,0.5); border-radius: 7px; padding: 2px 8px; outline: none; }
.kev-saved { font: 10.5px ${fonts.mono}; color: ${palette.green}; letter-spacing: 0.1em; text-transform: uppercase; }
.kev-tags { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; padding-bottom: 10px; }
.kev-tag { display: inline-flex; align-items: center; gap: 4px; padding: 2px 4px 2px 9px; border-radius: 999px; font: 11px ${fonts.mono};
  background: rgba(255,109,0,0.1); border: 1px solid rgba(255,109,0,0.3); color: ${palette.soft}; }
.kev-tag button { background: none; border: none; color: inherit; cursor: pointer; padding: 1px; display: inline-flex; }
.kev-add-tag { background: none; border: 1px dashed ${palette.border2}; border-radius: 999px; color: ${palette.muted}; font: 11px ${fonts.mono};
  padding: 2px 9px; cursor: pointer; }
.kev-tag-input { width: 90px; background: rgba(0,0,0,0.3); border: 1px solid ${palette.border2}; border-radius: 999px; color: ${palette.heading};
  font: 11px ${fonts.mono}; padding: 2px 9px; outline: none; }
.kev-meta { display: flex; gap: 14px; font: 11px ${fonts.mono}; color: ${palette.muted}; padding-bottom: 14px; border-bottom: 1px solid ${palette.border}; }
.kev-body { flex: 1; overflow-y: auto; padding: 16px 2px 24px; font-size: 14px; line-height: 1.65; color: ${palette.body}; }
.kev-body h1, .kev-body h2, .kev-body h3 { color: ${palette.heading}; }
.kev-body a { color: ${palette.soft}; }
.kev-body code { font-family: ${fonts.mono}; font-size: 12.5px; background: rgba(255,255,255,0.06); padding: 1px 5px; border-radius: 4px; }
.kev-editor { width: 100%; box-sizing: border-box; min-height: 240px; resize: none; overflow: hidden; background: rgba(0,0,0,0.25);
  border: 1px solid rgba(255,109,0,0.35); border-radius: 9px; color: ${palette.heading}; font: 13px/1.6 ${fonts.mono}; padding: 14px; outline: none; }
.kev-empty { color: ${palette.muted}; font-style: italic; cursor: pointer; }
.kev-linked { margin-top: 22px; padding-top: 12px; border-top: 1px solid ${palette.border}; }
.kev-linked h4 { margin: 0 0 8px; font: 600 10px ${fonts.mono}; letter-spacing: 0.14em; text-transform: uppercase; color: ${palette.muted}; }
.kev-chip { display: inline-block; margin: 0 6px 6px 0; padding: 3px 9px; border-radius: 6px; font: 11.5px ${fonts.mono};
  background: rgba(255,255,255,0.05); border: 1px solid ${palette.border}; color: ${palette.secondary}; }
.kev-chip-live { cursor: pointer; color: ${palette.soft}; border-color: rgba(255,109,0,0.35); }
.kev-wikilink { color: ${palette.soft}; cursor: pointer; text-decoration: none; border-bottom: 1px solid rgba(255,176,122,0.45); }
.kev-wikilink-dead { color: ${palette.muted}; border-bottom: 1px dotted ${palette.muted}; cursor: default; }
`;
