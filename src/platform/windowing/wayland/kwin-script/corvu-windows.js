// Corvu OS's window list on KDE Plasma: KWin gives other programs no window list with owners and
// places, so the program loads this script into KWin. The program puts `corvu` in front of it:
// the bus name and object to report to, and what to do: "watch" sends the state now and again
// after every change, "activate" brings one window to the front and says whether it found it.
// Front-most window first; rectangles in the workspace's logical pixels; the buffer rectangle is
// where a client's window-relative accessibility extents start.

const IFACE = 'os.corvu.KWinHelper';

function rect(r) {
    return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
}

// The window's own identity, which the program maps to a number of its own.
function uuid(c) {
    return String(c.internalId);
}

function monitors() {
    const out = [];
    const count = workspace.numScreens || 1;
    for (let i = 0; i < count; i++) {
        const r = rect(workspace.clientArea(KWin.ScreenArea, i, workspace.currentDesktop));
        r.primary = i === 0;
        out.push(r);
    }
    return out;
}

function state() {
    const active = workspace.activeClient;
    // Bottom to top in KWin's order: the program wants the front-most first.
    const stacking = (workspace.stackingOrder || workspace.clientList()).slice().reverse();
    const list = stacking.filter(c => c && c.managed !== false && !c.deleted).map(c => ({
        uuid: uuid(c),
        pid: Math.max(c.pid || 0, 0),
        title: c.caption || '',
        wm_class: c.resourceClass || '',
        wm_instance: c.resourceName || '',
        app_id: c.desktopFileName || '',
        frame: rect(c.frameGeometry),
        buffer: rect(c.bufferGeometry || c.frameGeometry),
        minimized: !!c.minimized,
        current_workspace: c.onAllDesktops || c.desktop === workspace.currentDesktop || c.desktop === -1,
        tool: !c.normalWindow && !c.dialog,
        desktop: !!c.desktopWindow,
        // X11 windows carry their X window id; native Wayland clients have none.
        wayland: c.windowId === undefined || c.windowId === 0,
    }));
    return JSON.stringify({
        monitors: monitors(),
        windows: list,
        focus: active ? uuid(active) : '',
        locked: false,
    });
}

function report() {
    callDBus(corvu.bus, corvu.path, IFACE, 'State', state());
}

const SIGNALS = ['frameGeometryChanged', 'bufferGeometryChanged', 'captionChanged', 'minimizedChanged',
    'stackingOrderChanged', 'desktopChanged', 'activitiesChanged'];

function follow(c) {
    if (!c)
        return;
    for (const name of SIGNALS) {
        if (c[name] && c[name].connect)
            c[name].connect(report);
    }
}

if (corvu.mode === 'watch') {
    for (const c of workspace.clientList())
        follow(c);
    workspace.clientAdded.connect(c => { follow(c); report(); });
    for (const name of ['clientRemoved', 'clientActivated', 'clientMinimized', 'clientUnminimized',
        'currentDesktopChanged', 'numberScreensChanged', 'screenResized', 'virtualScreenSizeChanged']) {
        if (workspace[name] && workspace[name].connect)
            workspace[name].connect(report);
    }
    report();
} else if (corvu.mode === 'activate') {
    const c = workspace.clientList().find(w => uuid(w) === corvu.window);
    if (c) {
        if (c.minimized)
            c.minimized = false;
        if (!c.onAllDesktops && c.desktop > 0)
            workspace.currentDesktop = c.desktop;
        workspace.activeClient = c;
    }
    callDBus(corvu.bus, corvu.path, IFACE, 'Activated', corvu.window, !!c);
}
