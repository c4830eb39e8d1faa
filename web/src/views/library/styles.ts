// The look of the library, from the page's tokens.
import { fonts, palette, surfaces } from "../../ui/tokens";
import { KNOWLEDGE_CSS } from "../knowledge/styles";

export const LIBRARY_CSS = `${KNOWLEDGE_CSS}
.lib-root { display: flex; height: 100%; min-height: 0; font-family: ${fonts.sans}; color: ${palette.body}; }
.lib-side { width: 200px; flex-shrink: 0; padding: 22px 12px; border-right: 1px solid ${palette.border}; background: ${surfaces.panel.bg};
  backdrop-filter: ${surfaces.panel.blur}; display: flex; flex-direction: column; gap: 4px; }
.lib-title { margin: 0 8px 14px; font-size: 18px; font-weight: 650; color: ${palette.heading}; }
.lib-tab { display: flex; align-items: center; justify-content: space-between; padding: 8px 10px; border-radius: 8px; border: none; cursor: pointer;
  background: none; color: ${palette.secondary}; font: 13px ${fonts.sans}; text-align: left; }
.lib-tab:hover { background: rgba(255,255,255,0.05); color: ${palette.heading}; }
.lib-tab-on { background: rgba(255,109,0,0.12); color: ${palette.heading}; box-shadow: inset 2px 0 0 ${palette.accent}; }
.lib-tab-count { font: 11px ${fonts.mono}; color: ${palette.muted}; }
.lib-main { flex: 1; min-width: 0; overflow-y: auto; padding: 22px 28px; background: rgba(8,8,10,0.88); }
.lib-entry { display: flex; flex-direction: column; height: 100%; gap: 10px; }
.lib-back { align-self: flex-start; display: inline-flex; gap: 6px; align-items: center; background: none; border: none; cursor: pointer;
  color: ${palette.secondary}; font: 12px ${fonts.sans}; padding: 4px 0; }
.lib-back:hover { color: ${palette.heading}; }
.lib-list { min-width: 0; flex: 1; }
.lib-list-head { display: flex; align-items: baseline; gap: 12px; margin-bottom: 14px; }
.lib-list-head h3 { margin: 0; font-size: 16px; color: ${palette.heading}; font-weight: 600; }
.lib-shown { font: 11px ${fonts.mono}; color: ${palette.muted}; }
.lib-state { display: flex; align-items: center; gap: 10px; color: ${palette.secondary}; font-size: 13px; padding: 20px 0; }
.lib-empty { color: ${palette.muted}; font-size: 13px; line-height: 1.55; max-width: 520px; }
.lib-more { display: flex; justify-content: center; padding: 16px 0; }
.lib-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 10px; }
.lib-card { display: flex; flex-direction: column; gap: 6px; padding: 14px; border-radius: 10px; cursor: pointer; text-align: left;
  background: rgba(255,255,255,0.035); border: 1px solid ${palette.border}; color: ${palette.body}; font-family: ${fonts.sans}; }
.lib-card:hover { border-color: rgba(255,109,0,0.4); background: rgba(255,109,0,0.05); }
.lib-card-title { font-size: 13.5px; color: ${palette.heading}; font-weight: 550; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.lib-card-meta { font: 11px ${fonts.mono}; color: ${palette.muted}; }
.lib-rows { display: flex; flex-direction: column; gap: 4px; }
.lib-row { display: flex; align-items: center; gap: 12px; padding: 10px 12px; border-radius: 9px; cursor: pointer; text-align: left; width: 100%;
  background: rgba(255,255,255,0.025); border: 1px solid transparent; color: ${palette.body}; font-family: ${fonts.sans}; }
.lib-row:hover { border-color: ${palette.border2}; }
.lib-row-on { border-color: rgba(255,109,0,0.45); background: rgba(255,109,0,0.07); }
.lib-row-main { flex: 1; min-width: 0; display: flex; flex-direction: column; gap: 3px; }
.lib-row-title { font-size: 13px; color: ${palette.heading}; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.lib-row-sub { font: 11px ${fonts.mono}; color: ${palette.muted}; }
.lib-row-age { font: 11px ${fonts.mono}; color: ${palette.muted}; }
.lib-row-figs { display: flex; flex-direction: column; align-items: flex-end; gap: 3px; font: 11px ${fonts.mono}; color: ${palette.secondary}; }
.lib-badge { font: 600 10px ${fonts.mono}; letter-spacing: 0.08em; text-transform: uppercase; padding: 2px 7px; border-radius: 5px; }
.lib-badge-alarm { color: ${palette.red}; background: rgba(239,68,68,0.12); border: 1px solid rgba(239,68,68,0.4); }
.lib-badge-warn { color: ${palette.amber}; background: rgba(245,158,11,0.12); border: 1px solid rgba(245,158,11,0.4); }
.lib-badge-done { color: ${palette.green}; background: rgba(16,185,129,0.12); border: 1px solid rgba(16,185,129,0.4); }
.lib-reports { display: flex; gap: 18px; align-items: flex-start; }
.lib-detail { width: 44%; flex-shrink: 0; position: sticky; top: 0; padding: 16px; border-radius: 12px; background: rgba(255,255,255,0.03);
  border: 1px solid ${palette.border}; }
.lib-report-top { display: flex; align-items: center; gap: 10px; margin-bottom: 12px; }
.lib-facts { display: grid; grid-template-columns: 70px 1fr; gap: 6px 12px; margin: 0 0 14px; font-size: 13px; }
.lib-facts dt { font: 11px ${fonts.mono}; color: ${palette.muted}; text-transform: uppercase; letter-spacing: 0.08em; padding-top: 2px; }
.lib-facts dd { margin: 0; color: ${palette.heading}; }
.lib-h4 { margin: 14px 0 8px; font: 600 10.5px ${fonts.mono}; letter-spacing: 0.14em; text-transform: uppercase; color: ${palette.muted}; }
.lib-task { padding: 10px 12px; border-radius: 9px; background: rgba(0,0,0,0.25); border: 1px solid ${palette.border}; margin-bottom: 8px; }
.lib-task-head { display: flex; gap: 10px; align-items: baseline; font: 11px ${fonts.mono}; color: ${palette.muted}; }
.lib-task-head strong { font: 600 13px ${fonts.sans}; color: ${palette.heading}; margin-right: auto; }
.lib-task-done { margin: 6px 0; font-size: 12.5px; color: ${palette.body}; }
.lib-chips { display: flex; flex-wrap: wrap; margin-top: 6px; }
.lib-chip-placeholder { width: 80px; height: 14px; }
.lib-filed { margin: 12px 0 0; font: 11px ${fonts.mono}; color: ${palette.muted}; }
`;
