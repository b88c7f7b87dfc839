// Vantor's view of a GNOME Shell session. Vantor runs on XWayland, where X knows nothing of
// Wayland windows: not where the pointer is over them, not which is full screen, not each
// monitor's work area. (The keyboard needs no help: the shell gives it to an X window of
// XWayland's that takes the X focus.) The shell does, and this extension tells Vantor on the session bus, from
// the shell's own connection (so Vantor hears only the owner of org.gnome.Shell):
//
//   Watch(regions a(siiii)) -> (version u, monitors a(iiiiiiiibb))
//       the caller's rectangles (name, x, y, width, height), replacing the ones it gave before;
//       answers each monitor: x, y, width, height, the work area's x, y, width, height, whether
//       it is the primary one, whether a window is full screen on it
//   signal Pointer(inside as, x i, y i)   to the caller only: the pointer entered, moved in or
//       left its regions; nothing is sent while the pointer stays outside all of them
//   signal Monitors(a(iiiiiiiibb))        to every caller, when any of it changed
//   signal Started, Stopped               to everyone: the extension was enabled, disabled
//
// One logic for every shell version: the version's entry file (extension.js) hands in the
// shell's own modules.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';

export const version = 1;
const objectPath = '/com/vantor/Shell';
const interfaceName = 'com.vantor.Shell';
// Bounds on what one bus peer can make the shell keep.
const maxClients = 8;
const maxRegions = 32;
const maxName = 64;

const interfaceXml = `<node><interface name="${interfaceName}">
  <method name="Watch">
    <arg type="a(siiii)" direction="in" name="regions"/>
    <arg type="u" direction="out" name="version"/>
    <arg type="a(iiiiiiiibb)" direction="out" name="monitors"/>
  </method>
  <signal name="Pointer"><arg type="as" name="inside"/><arg type="i" name="x"/><arg type="i" name="y"/></signal>
  <signal name="Monitors"><arg type="a(iiiiiiiibb)" name="monitors"/></signal>
  <signal name="Started"/>
  <signal name="Stopped"/>
</interface></node>`;

export class VantorShell {
    // `main`: the shell's ui/main module.
    constructor(main) {
        this._main = main;
        this._bus = Gio.DBus.session;
        // Bus name -> {regions, inside, watch}.
        this._clients = new Map();
        this._monitors = '';
        this._signals = [];
        this._tracker = Meta.CursorTracker.get_for_display(global.display);
        this._moved = 0;
    }

    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this);
        this._object.export(this._bus, objectPath);
        const changed = () => this._monitorsChanged();
        this._signals.push([global.display, global.display.connect('in-fullscreen-changed', changed)]);
        this._signals.push([global.display, global.display.connect('workareas-changed', changed)]);
        this._signals.push([this._main.layoutManager, this._main.layoutManager.connect('monitors-changed', changed)]);
        this._monitors = JSON.stringify(this._readMonitors());
        this._bus.emit_signal(null, objectPath, interfaceName, 'Started', null);
    }

    disable() {
        this._follow(false);
        for (const [source, id] of this._signals)
            source.disconnect(id);
        this._signals = [];
        for (const client of this._clients.values())
            Gio.bus_unwatch_name(client.watch);
        this._clients.clear();
        this._bus.emit_signal(null, objectPath, interfaceName, 'Stopped', null);
        this._object.unexport();
        this._object = null;
    }

    WatchAsync(params, invocation) {
        const [regions] = params;
        const sender = invocation.get_sender();
        let client = this._clients.get(sender);
        if (!client) {
            if (this._clients.size >= maxClients) {
                invocation.return_dbus_error('com.vantor.Shell.Error.TooMany', 'too many watchers');
                return;
            }
            client = {regions: [], inside: [], watch: 0};
            client.watch = Gio.bus_watch_name_on_connection(this._bus, sender, Gio.BusNameWatcherFlags.NONE, null,
                () => this._forget(sender));
            this._clients.set(sender, client);
        }
        client.regions = regions.slice(0, maxRegions)
            .filter(([name, , , width, height]) => name.length <= maxName && width > 0 && height > 0)
            .map(([name, x, y, width, height]) => ({name, x, y, width, height}));
        this._follow(true);
        invocation.return_value(new GLib.Variant('(ua(iiiiiiiibb))', [version, this._readMonitors()]));
        // Regions that moved under a resting pointer are entered or left all the same.
        this._tell(sender, client, false);
    }

    _forget(sender) {
        const client = this._clients.get(sender);
        if (!client)
            return;
        Gio.bus_unwatch_name(client.watch);
        this._clients.delete(sender);
        if (![...this._clients.values()].some(c => c.regions.length))
            this._follow(false);
    }

    // The pointer is followed only while some caller has regions; each move is one check of a few
    // rectangles, and nothing is sent while the pointer stays away from them.
    _follow(on) {
        if (on && !this._moved)
            this._moved = this._tracker.connect('position-invalidated', () => this._pointerMoved());
        else if (!on && this._moved) {
            this._tracker.disconnect(this._moved);
            this._moved = 0;
        }
    }

    _pointerMoved() {
        for (const [sender, client] of this._clients)
            this._tell(sender, client, true);
    }

    // `moved`: the pointer moved, which counts inside a region; otherwise only entering and
    // leaving count.
    _tell(sender, client, moved) {
        const [x, y] = global.get_pointer();
        const inside = client.regions.filter(r => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
            .map(r => r.name);
        const same = inside.join('\n') === client.inside.join('\n');
        if (same && (inside.length === 0 || !moved))
            return;
        client.inside = inside;
        this._bus.emit_signal(sender, objectPath, interfaceName, 'Pointer',
            new GLib.Variant('(asii)', [inside, x, y]));
    }

    _readMonitors() {
        const layout = this._main.layoutManager;
        return layout.monitors.map((m, i) => {
            const work = layout.getWorkAreaForMonitor(i);
            return [m.x, m.y, m.width, m.height, work.x, work.y, work.width, work.height,
                i === layout.primaryIndex, global.display.get_monitor_in_fullscreen(i)];
        });
    }

    _monitorsChanged() {
        const monitors = this._readMonitors();
        const text = JSON.stringify(monitors);
        if (text === this._monitors)
            return;
        this._monitors = text;
        for (const sender of this._clients.keys()) {
            this._bus.emit_signal(sender, objectPath, interfaceName, 'Monitors',
                new GLib.Variant('(a(iiiiiiiibb))', [monitors]));
        }
    }
}
