// The look of the tools page, from the page's tokens.
import { fonts, palette, surfaces } from "../../ui/tokens";
import { LIBRARY_CSS } from "../library/styles";

export const TOOLS_CSS = `${LIBRARY_CSS}
.tv-root { min-height: calc(100vh - 96px); border-radius: 12px; border: 1px solid ${palette.border}; padding: 26px 34px 40px; box-sizing: border-box; font-family: ${fonts.sans}; color: ${palette.body};
  background: rgba(8,8,10,0.72); }
.tv-head { display: flex; align-items: flex-start; justify-content: space-between; margin-bottom: 22px; }
.tv-head h1 { margin: 0 0 4px; font-size: 24px; font-weight: 650; color: ${palette.heading}; }
.tv-head p, .tv-line { margin: 0; font-size: 13px; color: ${palette.muted}; }
.tv-section { margin-bottom: 28px; max-width: 980px; }
.tv-section h2 { margin: 0 0 4px; font-size: 15px; font-weight: 600; color: ${palette.heading}; }
.tv-line { margin-bottom: 12px; }
.tv-card { border-radius: 12px; background: rgba(255,255,255,0.03); border: 1px solid ${palette.border}; }
.tv-tier { display: flex; align-items: center; justify-content: space-between; gap: 20px; padding: 14px 16px; border-bottom: 1px solid ${palette.border}; }
.tv-tier:last-of-type { border-bottom: none; }
.tv-tier-label { font-size: 13.5px; color: ${palette.heading}; font-weight: 550; }
.tv-tier-line { font-size: 12px; color: ${palette.muted}; margin-top: 2px; }
.tv-warning { display: flex; gap: 8px; align-items: center; margin: 0 12px 12px; padding: 10px 12px; border-radius: 9px; font-size: 12.5px;
  color: ${palette.amber}; background: rgba(245,158,11,0.08); border: 1px solid rgba(245,158,11,0.3); }
.tv-tiles { display: grid; grid-template-columns: repeat(3, 1fr); gap: 12px; }
.tv-tile { display: flex; flex-direction: column; gap: 6px; align-items: flex-start; padding: 16px; border-radius: 12px; cursor: pointer; text-align: left;
  background: rgba(255,255,255,0.035); border: 1px solid ${palette.border}; color: ${palette.body}; font-family: ${fonts.sans}; }
.tv-tile:hover { border-color: rgba(255,109,0,0.45); background: rgba(255,109,0,0.05); }
.tv-tile-icon { width: 34px; height: 34px; border-radius: 9px; display: flex; align-items: center; justify-content: center; background: rgba(255,109,0,0.1); }
.tv-tile-title { font-size: 14px; font-weight: 600; color: ${palette.heading}; }
.tv-tile-line { font-size: 12px; color: ${palette.muted}; line-height: 1.45; }
.tv-mine { display: grid; grid-template-columns: repeat(2, 1fr); gap: 10px; }
.tv-row { padding: 12px 14px; border-radius: 11px; cursor: pointer; background: rgba(255,255,255,0.03); border: 1px solid ${palette.border};
  display: flex; flex-direction: column; gap: 6px; }
.tv-row:hover { border-color: ${palette.border2}; }
.tv-row-top { display: flex; align-items: center; gap: 8px; }
.tv-row-name { flex: 1; font-size: 13.5px; font-weight: 600; color: ${palette.heading}; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.tv-row-actions { display: flex; gap: 2px; }
.tv-del:hover { color: ${palette.red}; }
.tv-row-sub { font-size: 12px; color: ${palette.muted}; }
.tv-row-foot { font: 11px ${fonts.mono}; color: ${palette.muted}; }
.tv-badges { display: flex; gap: 6px; }
.tv-badge { font: 600 10px ${fonts.mono}; letter-spacing: 0.06em; padding: 2px 7px; border-radius: 5px; border: 1px solid ${palette.border2};
  color: ${palette.secondary}; }
.tv-chip { display: inline-flex; align-items: center; gap: 6px; max-width: 100%; align-self: flex-start; padding: 3px 8px; border-radius: 6px;
  cursor: pointer; background: rgba(0,0,0,0.3); border: 1px solid ${palette.border}; color: ${palette.soft}; font: 11px ${fonts.mono}; }
.tv-chip span { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.tv-dialog { width: 560px; max-height: 86vh; display: flex; flex-direction: column; border-radius: 14px; background: ${surfaces.modal.bg};
  border: 1px solid ${palette.border2}; box-shadow: 0 20px 60px rgba(0,0,0,0.5); font-family: ${fonts.sans}; }
.tv-dialog-head { display: flex; align-items: center; justify-content: space-between; padding: 16px 18px 8px; cursor: default; }
.tv-dialog-head h3 { margin: 0; font-size: 16px; color: ${palette.heading}; }
.tv-dialog-body { padding: 6px 18px 8px; overflow-y: auto; display: flex; flex-direction: column; gap: 10px; }
.tv-dialog-foot { display: flex; justify-content: flex-end; gap: 8px; padding: 12px 18px 16px; }
.tv-dialog-foot:empty { display: none; }
.tv-input, .tv-select, .tv-json { width: 100%; box-sizing: border-box; padding: 8px 10px; border-radius: 8px; outline: none;
  background: rgba(255,255,255,0.03); border: 1px solid ${palette.border}; color: ${palette.heading}; font: 13px ${fonts.sans}; }
.tv-input:focus, .tv-json:focus { border-color: rgba(255,109,0,0.5); }
.tv-select { width: 110px; font-family: ${fonts.mono}; }
.tv-json { min-height: 70px; font: 12px/1.5 ${fonts.mono}; resize: vertical; }
.tv-url { display: flex; gap: 8px; }
.tv-pair, .tv-kv { display: flex; gap: 8px; align-items: center; }
.tv-kv { margin-bottom: 6px; }
.tv-field { display: flex; flex-direction: column; gap: 6px; }
.tv-label { font: 600 10px ${fonts.mono}; letter-spacing: 0.14em; text-transform: uppercase; color: ${palette.muted}; }
.tv-seg { display: inline-flex; flex-wrap: wrap; gap: 4px; }
.tv-seg button { padding: 5px 10px; border-radius: 7px; cursor: pointer; background: rgba(255,255,255,0.04); border: 1px solid ${palette.border};
  color: ${palette.secondary}; font: 12px ${fonts.sans}; }
.tv-seg button.tv-seg-on { background: rgba(255,109,0,0.14); border-color: rgba(255,109,0,0.5); color: ${palette.heading}; }
.tv-hint { margin: 0; font-size: 12px; color: ${palette.muted}; display: flex; gap: 8px; align-items: center; }
.tv-note { margin: 4px 0 0; font-size: 11.5px; color: ${palette.muted}; }
.tv-endpoint { display: block; padding: 8px 10px; border-radius: 8px; background: rgba(0,0,0,0.35); border: 1px solid ${palette.border};
  font: 11.5px ${fonts.mono}; color: ${palette.soft}; word-break: break-all; }
.tv-endpoint strong { color: ${palette.heading}; margin-right: 6px; }
.tv-add-row { align-self: flex-start; display: inline-flex; gap: 4px; align-items: center; background: none; border: none; cursor: pointer;
  color: ${palette.secondary}; font: 12px ${fonts.sans}; }
.tv-script { position: relative; height: calc(100vh - 96px); display: flex; flex-direction: column; background: #0b0b0e; font-family: ${fonts.sans}; }
.tv-script-head { display: flex; align-items: center; gap: 12px; padding: 14px 20px; border-bottom: 1px solid ${palette.border}; }
.tv-script-fields { flex: 1; display: flex; flex-direction: column; gap: 2px; }
.tv-bare { background: none; border: none; outline: none; color: ${palette.secondary}; font: 12.5px ${fonts.sans}; padding: 2px 0; }
.tv-bare-name { font-size: 17px; font-weight: 600; color: ${palette.heading}; }
.tv-code { flex: 1; display: flex; min-height: 0; }
.tv-gutter { width: 44px; padding: 14px 8px 14px 0; text-align: right; overflow: hidden; font: 12.5px/1.6 ${fonts.mono}; color: rgba(255,255,255,0.22);
  border-right: 1px solid ${palette.border}; user-select: none; }
.tv-code-area { flex: 1; resize: none; border: none; outline: none; padding: 14px; background: transparent; color: ${palette.heading};
  font: 12.5px/1.6 ${fonts.mono}; white-space: pre; overflow: auto; tab-size: 4; }
.tv-script-foot { display: flex; justify-content: space-between; padding: 8px 20px; border-top: 1px solid ${palette.border};
  font: 11px ${fonts.mono}; color: ${palette.muted}; }
.tv-audit-group { display: flex; flex-direction: column; gap: 4px; }
.tv-audit { display: flex; align-items: center; gap: 10px; padding: 7px 10px; border-radius: 8px; background: rgba(255,255,255,0.025); font-size: 12.5px; }
.tv-audit-what { flex: 1; color: ${palette.secondary}; }
.tv-audit-what strong { color: ${palette.heading}; font-weight: 550; }
.tv-audit-age { font: 11px ${fonts.mono}; color: ${palette.muted}; white-space: nowrap; }
`;
