// Vantor's view of a KWin Wayland session. Vantor runs on XWayland, where X knows nothing of
// Wayland windows: not where the pointer is over them, not which is full screen. KWin does, and
// this script, loaded by Vantor at start and unloaded at quit, tells Vantor on the session bus:
//
//   Pointer(json)  {"inside": [names], "x", "y"}: the pointer entered, moved in or left the
//                  areas Vantor registered; nothing is sent while it stays outside all of them
//   Outputs(json)  [{"x", "y", "width", "height", "work": [x, y, width, height],
//                  "fullScreen": bool}] per output, sent when any of it changed
//   Watch(serial)  asks for Vantor's areas and requests; Vantor answers when they change (or
//                  after a while with the same serial), and the script asks again
//
// Vantor answers Watch with {"serial", "areas": [{"name", "x", "y", "width", "height"}],
// "activate": X window id or 0}: `activate` is the window of Vantor's to hand the keyboard to
// (KWin gives XWayland the keyboard only for the window it activated).
//
// A Vantor that ended without unloading the script (killed) leaves it loaded until the next start
// replaces it; meanwhile it goes quiet: a Watch unanswered past Vantor's hold failed, and once the
// bus says Vantor's name has no owner the script follows nothing more.
"use strict";

const service = "com.vantor.KWin";
const objectPath = "/com/vantor/KWin";
const iface = "com.vantor.KWin";

let areas = [];
let inside = [];
let serial = "";
let lastOutputs = "";
let lastActivation = 0;
// Vantor holds a Watch call 20 s at most; one sent longer ago than this has failed.
const watchDeadline = 30000;
// No Watch has failed before the first is sent.
let watchSent = Date.now();
// The newest Watch sent: only its answer sends the next one. An answer to an older one (Vantor
// answers it when a newer one comes) must not, or two calls would answer each other for ever.
let watchId = 0;
let askingBus = false;
let gone = false;

function send(method, text) {
    callDBus(service, objectPath, iface, method, text);
}

// Checked on what the script follows anyway, never on a timer: a failed Watch leaves no trace
// but its age. Vantor stalled past it: watched again; Vantor gone: quiet for good.
function checkVantor() {
    if (askingBus || Date.now() - watchSent < watchDeadline)
        return;
    askingBus = true;
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", service,
        function (owned) {
            askingBus = false;
            if (owned)
                watch();
            else
                goQuiet();
        });
}

function goQuiet() {
    gone = true;
    areas = [];
    workspace.cursorPosChanged.disconnect(cursorMoved);
}

function areasAt(p) {
    const names = [];
    for (const a of areas) {
        if (p.x >= a.x && p.x < a.x + a.width && p.y >= a.y && p.y < a.y + a.height)
            names.push(a.name);
    }
    return names;
}

// `moved`: the pointer moved, which counts inside an area; otherwise only entering and leaving
// count (areas that moved under a resting pointer).
function pointerMoved(moved) {
    checkVantor();
    const p = workspace.cursorPos;
    const names = areasAt(p);
    const same = names.join("\n") === inside.join("\n");
    // Away from every area the pointer costs nothing.
    if (same && (names.length === 0 || !moved))
        return;
    inside = names;
    send("Pointer", JSON.stringify({inside: names, x: p.x, y: p.y}));
}

function onCurrentDesktop(c) {
    return c.onAllDesktops || c.desktop === workspace.currentDesktop;
}

function outputsChanged() {
    report(null);
}

// `removed`: a window being removed, which may still be listed.
function report(removed) {
    if (gone)
        return;
    checkVantor();
    const desktop = workspace.currentDesktop;
    const list = [];
    for (let i = 0; i < workspace.numScreens; ++i) {
        const s = workspace.clientArea(KWin.ScreenArea, i, desktop);
        const w = workspace.clientArea(KWin.MaximizeArea, i, desktop);
        list.push({x: s.x, y: s.y, width: s.width, height: s.height, work: [w.x, w.y, w.width, w.height],
                   fullScreen: false});
    }
    for (const c of workspace.clientList()) {
        if (c !== removed && c.fullScreen && !c.minimized && onCurrentDesktop(c) && c.screen >= 0 && c.screen < list.length)
            list[c.screen].fullScreen = true;
    }
    const text = JSON.stringify(list);
    if (text === lastOutputs)
        return;
    lastOutputs = text;
    send("Outputs", text);
}

function activate(id) {
    for (const c of workspace.clientList()) {
        if (c.windowId === id) {
            workspace.activeClient = c;
            return true;
        }
    }
    return false;
}

function answered(text, id) {
    let m;
    try {
        m = JSON.parse(text);
    } catch (e) {
        return;
    }
    serial = String(m.serial);
    areas = Array.isArray(m.areas) ? m.areas : [];
    // A window asked for before it was mapped is activated once KWin manages it.
    if (m.activate)
        lastActivation = m.activate;
    if (lastActivation && activate(lastActivation))
        lastActivation = 0;
    pointerMoved(false);
    if (id === watchId)
        watch();
}

function watch() {
    watchSent = Date.now();
    const id = ++watchId;
    callDBus(service, objectPath, iface, "Watch", serial, function (text) {
        answered(text, id);
    });
}

function follow(c) {
    c.fullScreenChanged.connect(outputsChanged);
    c.screenChanged.connect(outputsChanged);
    c.desktopChanged.connect(outputsChanged);
    c.clientMinimized.connect(outputsChanged);
    c.clientUnminimized.connect(outputsChanged);
    // A panel that reserves room changes the work area as it moves or grows.
    if (c.dock)
        c.frameGeometryChanged.connect(outputsChanged);
}

workspace.clientAdded.connect(function (c) {
    if (gone)
        return;
    follow(c);
    if (lastActivation && c.windowId === lastActivation && activate(lastActivation))
        lastActivation = 0;
    outputsChanged();
});
workspace.clientRemoved.connect(report);
workspace.currentDesktopChanged.connect(outputsChanged);
workspace.numberScreensChanged.connect(outputsChanged);
workspace.screenResized.connect(outputsChanged);
workspace.virtualScreenGeometryChanged.connect(outputsChanged);
function cursorMoved() {
    pointerMoved(true);
}

workspace.cursorPosChanged.connect(cursorMoved);

for (const c of workspace.clientList())
    follow(c);
outputsChanged();
watch();
