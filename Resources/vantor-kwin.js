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
// replaces it; meanwhile it goes quiet: a call that Vantor leaves unanswered past its time (a
// report a second, a Watch past Vantor's hold) failed, and once the bus says Vantor's name has no
// owner the script disconnects from everything it followed, and nothing of it runs any more.
"use strict";

const service = "com.vantor.KWin";
const objectPath = "/com/vantor/KWin";
const iface = "com.vantor.KWin";

let areas = [];
let inside = [];
let serial = "";
let lastOutputs = "";
let lastActivation = 0;
// A failed call leaves the script no trace but its age (KWin calls back on answers only). Vantor
// holds a Watch 20 s at most and answers a report at once; one older than this has failed.
const watchDeadline = 25000;
const reportDeadline = 1000;
// No Watch has failed before the first is sent.
let watchSent = Date.now();
// The reports not answered yet, and when the first of them was sent.
let reportsWaiting = 0;
let reportSent = 0;
// The newest Watch sent: only its answer sends the next one. An answer to an older one (Vantor
// answers it when a newer one comes) must not, or two calls would answer each other for ever.
let watchId = 0;
let askingBus = false;
let gone = false;

// Fires only when a call is past its time: while Vantor answers, it is moved on before it does.
const overdue = new QTimer();
overdue.singleShot = true;
overdue.timeout.connect(checkVantor);

function armOverdue() {
    let due = watchSent + watchDeadline;
    if (reportsWaiting > 0)
        due = Math.min(due, reportSent + reportDeadline);
    overdue.start(Math.max(0, due - Date.now()));
}

function send(method, text) {
    if (reportsWaiting++ === 0) {
        reportSent = Date.now();
        armOverdue();
    }
    callDBus(service, objectPath, iface, method, text, function () {
        if (reportsWaiting > 0 && --reportsWaiting === 0)
            armOverdue();
    });
}

// A call past its time: Vantor stalled (watched again) or gone (quiet for good).
function checkVantor() {
    if (gone || askingBus)
        return;
    const now = Date.now();
    if (now - watchSent < watchDeadline && !(reportsWaiting > 0 && now - reportSent >= reportDeadline)) {
        armOverdue();
        return;
    }
    askingBus = true;
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", service,
        function (owned) {
            askingBus = false;
            if (!owned) {
                goQuiet();
                return;
            }
            // Late answers to these may still come; they count no more.
            reportsWaiting = 0;
            if (Date.now() - watchSent >= watchDeadline)
                watch();
            else
                armOverdue();
        });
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
    armOverdue();
}

// A window's signals that may change what Outputs reports.
function windowSignals(c) {
    const list = [c.fullScreenChanged, c.screenChanged, c.desktopChanged, c.clientMinimized, c.clientUnminimized];
    // A panel that reserves room changes the work area as it moves or grows.
    if (c.dock)
        list.push(c.frameGeometryChanged);
    return list;
}

function clientAdded(c) {
    for (const s of windowSignals(c))
        s.connect(outputsChanged);
    if (lastActivation && c.windowId === lastActivation && activate(lastActivation))
        lastActivation = 0;
    outputsChanged();
}

function cursorMoved() {
    pointerMoved(true);
}

const workspaceSignals = [
    [workspace.clientAdded, clientAdded],
    [workspace.clientRemoved, report],
    [workspace.currentDesktopChanged, outputsChanged],
    [workspace.numberScreensChanged, outputsChanged],
    [workspace.screenResized, outputsChanged],
    [workspace.virtualScreenGeometryChanged, outputsChanged],
    [workspace.cursorPosChanged, cursorMoved],
];

function goQuiet() {
    gone = true;
    areas = [];
    overdue.stop();
    for (const [s, handler] of workspaceSignals)
        s.disconnect(handler);
    for (const c of workspace.clientList()) {
        for (const s of windowSignals(c)) {
            try {
                s.disconnect(outputsChanged);
            } catch (e) {
                // A window that became a dock after it was followed.
            }
        }
    }
}

for (const [s, handler] of workspaceSignals)
    s.connect(handler);
for (const c of workspace.clientList()) {
    for (const s of windowSignals(c))
        s.connect(outputsChanged);
}
outputsChanged();
watch();
