// The look of the skills page, from the page's tokens.
import { fonts, palette, surfaces } from "../../ui/tokens";
import { TOOLS_CSS } from "../tools/styles";

export const SKILLS_CSS = `${TOOLS_CSS}
.sv-root { min-height: calc(100vh - 96px); border-radius: 12px; border: 1px solid ${palette.border}; padding: 26px 34px 40px; box-sizing: border-box; font-family: ${fonts.sans}; color: ${palette.body};
  background: rgba(8,8,10,0.72); }
.sv-head-actions { position: relative; display: flex; align-items: center; gap: 8px; }
.sv-help { position: absolute; right: 0; top: 40px; z-index: 30; width: 340px; padding: 16px; border-radius: 12px; background: ${surfaces.dropdown.bg};
  border: 1px solid ${palette.border2}; box-shadow: 0 8px 32px rgba(0,0,0,0.5); }
.sv-help h4 { margin: 0 0 6px; font-size: 14px; color: ${palette.heading}; }
.sv-help p { margin: 0 0 10px; font-size: 12.5px; color: ${palette.secondary}; line-height: 1.5; }
.sv-help ol { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; gap: 6px; font-size: 12.5px; color: ${palette.body}; }
.sv-help strong { color: ${palette.accent}; margin-right: 4px; }
.sv-empty { padding: 40px 0; }
.sv-empty-title { margin: 0 0 6px; font-size: 15px; color: ${palette.heading}; }
.sv-search { margin: 0 0 16px; max-width: 340px; }
.sv-grid { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 12px; }
.sv-card { display: flex; flex-direction: column; gap: 6px; padding: 14px; border-radius: 12px; cursor: pointer; min-height: 120px;
  background: rgba(255,255,255,0.035); border: 1px solid ${palette.border}; }
.sv-card:hover { border-color: rgba(255,109,0,0.45); background: rgba(255,109,0,0.05); }
.sv-card-top { display: flex; align-items: center; min-height: 22px; }
.sv-card-name { font-size: 14px; font-weight: 600; color: ${palette.heading}; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.sv-card-desc { font-size: 12px; color: ${palette.muted}; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; min-height: 16px; }
.sv-card-meta { margin-top: auto; display: flex; gap: 10px; font: 11px ${fonts.mono}; color: ${palette.secondary}; }
.sv-layer { position: fixed; inset: 0; z-index: 900; background: ${surfaces.overlay.bg}; }
.sv-dialog { position: absolute; width: 600px; max-height: 82vh; display: flex; flex-direction: column; border-radius: 14px;
  background: ${surfaces.modal.bg}; border: 1px solid ${palette.border2}; box-shadow: 0 20px 60px rgba(0,0,0,0.5); font-family: ${fonts.sans}; }
.sv-dialog-head { display: flex; align-items: center; gap: 8px; padding: 14px 16px 10px; cursor: grab; user-select: none; }
.sv-dialog-head h3 { margin: 0; font-size: 16px; color: ${palette.heading}; display: flex; gap: 8px; align-items: center; }
.sv-fields { display: flex; flex-direction: column; gap: 10px; padding: 0 16px 12px; }
.sv-required { font-size: 11.5px; color: ${palette.red}; }
.sv-error { margin: 0; font-size: 12px; color: ${palette.red}; word-break: break-word; }
.sv-tabs { display: flex; gap: 4px; padding: 0 16px; border-bottom: 1px solid ${palette.border}; }
.sv-tabs button { padding: 8px 12px; background: none; border: none; border-bottom: 2px solid transparent; cursor: pointer; color: ${palette.muted};
  font: 12.5px ${fonts.sans}; }
.sv-tabs button.sv-tab-on { color: ${palette.heading}; border-bottom-color: ${palette.accent}; }
.sv-drop { position: relative; flex: 1; min-height: 180px; overflow-y: auto; padding: 12px 16px 16px; display: flex; flex-direction: column; gap: 6px; }
.sv-drop-over { position: absolute; inset: 6px; z-index: 2; display: flex; align-items: center; justify-content: center; border-radius: 10px;
  border: 2px dashed ${palette.accent}; background: rgba(255,109,0,0.08); color: ${palette.heading}; font-size: 13px; pointer-events: none; }
.sv-docs-head { display: flex; align-items: center; gap: 6px; margin-bottom: 4px; }
.sv-doc { border-radius: 9px; background: rgba(255,255,255,0.03); border: 1px solid ${palette.border}; }
.sv-doc-open { border-color: rgba(255,109,0,0.4); }
.sv-doc-row { display: flex; align-items: center; gap: 8px; padding: 8px 10px; font-size: 12.5px; color: ${palette.heading}; cursor: default; }
.sv-doc-row[role="button"] { cursor: pointer; }
.sv-doc > textarea, .sv-doc > pre, .sv-doc > button { margin: 0 10px 10px; }
.sv-editor { width: calc(100% - 20px); min-height: 160px; }
.sv-readonly { white-space: pre-wrap; font: 12px/1.5 ${fonts.mono}; color: ${palette.secondary}; max-height: 240px; overflow: auto; }
.sv-note { font-size: 11.5px; color: ${palette.muted}; font-style: italic; }
.sv-integrations { display: flex; flex-direction: column; gap: 6px; }
.sv-integration { display: flex; align-items: center; gap: 10px; padding: 8px 10px; border-radius: 9px; cursor: pointer; text-align: left;
  background: rgba(255,255,255,0.03); border: 1px solid ${palette.border}; color: ${palette.heading}; font: 13px ${fonts.sans}; }
.sv-logo { width: 22px; height: 22px; border-radius: 6px; display: inline-flex; align-items: center; justify-content: center; object-fit: contain;
  background: rgba(255,109,0,0.14); color: ${palette.accent}; font: 700 11px ${fonts.mono}; }
.sv-onoff { font: 700 10px ${fonts.mono}; letter-spacing: 0.15em; color: ${palette.red}; }
.sv-onoff.sv-on { color: ${palette.live}; }
`;
