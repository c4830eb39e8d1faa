// Corvu OS's window list on GNOME: GNOME gives other programs no window list with owners and
// places, so the program asks this extension over the session bus (the shell's own connection,
// object /os/corvu/ShellHelper). Front-most window first; rectangles in stage pixels; the buffer
// rectangle is where a client's window-relative accessibility extents start.
'use strict';

const { Gio, GLib, Meta } = imports.gi;
const Main = imports.ui.main;

const PATH = '/os/corvu/ShellHelper';
const IFACE = `<node>
  <interface name="os.corvu.ShellHelper">
    <method name="GetState"><arg type="s" direction="out" name="state"/></method>
    <method name="Activate">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="found"/>
    </method>
  </interface>
</node>`;

const TOOL_TYPES = new Set([
    Meta.WindowType.DESKTOP, Meta.WindowType.DOCK, Meta.WindowType.TOOLBAR, Meta.WindowType.MENU,
    Meta.WindowType.UTILITY, Meta.WindowType.SPLASHSCREEN, Meta.WindowType.DROPDOWN_MENU,
    Meta.WindowType.POPUP_MENU, Meta.WindowType.TOOLTIP, Meta.WindowType.NOTIFICATION,
    Meta.WindowType.COMBO, Meta.WindowType.DND, Meta.WindowType.OVERRIDE_OTHER,
]);

function rect(r) {
    return { x: r.x, y: r.y, width: r.width, height: r.height };
}

function windows() {
    const all = global.get_window_actors().map(a => a.get_meta_window()).filter(w => w);
    return global.display.sort_windows_by_stacking(all).reverse();
}

class Helper {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._object.export(Gio.DBus.session, PATH);
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }

    GetState() {
        const display = global.display;
        const workspace = global.workspace_manager.get_active_workspace();
        const focus = display.get_focus_window();
        const monitors = [];
        for (let i = 0; i < display.get_n_monitors(); i++)
            monitors.push({ ...rect(display.get_monitor_geometry(i)), primary: i === display.get_primary_monitor() });
        const list = windows().map(w => {
            const type = w.get_window_type();
            return {
                id: w.get_id(),
                pid: Math.max(w.get_pid(), 0),
                title: w.get_title() || '',
                wm_class: w.get_wm_class() || '',
                wm_instance: w.get_wm_class_instance() || '',
                app_id: w.get_gtk_application_id() || w.get_sandboxed_app_id() || '',
                frame: rect(w.get_frame_rect()),
                buffer: rect(w.get_buffer_rect()),
                minimized: w.minimized,
                current_workspace: w.is_on_all_workspaces() || w.located_on_workspace(workspace),
                tool: TOOL_TYPES.has(type),
                desktop: type === Meta.WindowType.DESKTOP,
                wayland: w.get_client_type() === Meta.WindowClientType.WAYLAND,
            };
        });
        return JSON.stringify({
            monitors,
            windows: list,
            focus: focus ? focus.get_id() : 0,
            locked: Main.sessionMode.isLocked,
        });
    }

    Activate(id) {
        const w = windows().find(x => x.get_id() === id);
        if (!w)
            return false;
        const now = global.get_current_time() || GLib.get_monotonic_time() / 1000;
        if (w.minimized)
            w.unminimize();
        w.get_workspace()?.activate_with_focus(w, now);
        w.activate(now);
        return true;
    }
}

function init() {
    return new Helper();
}
