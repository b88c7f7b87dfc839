// The entry GNOME Shell 43 and 44 load; the logic is vantor-shell.js, shared with the entry of
// later versions (extension-45.js, installed as extension.js there).
const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;

class Extension {
    enable() {
        this._enabled = true;
        const path = ExtensionUtils.getCurrentExtension().path;
        import(`file://${path}/vantor-shell.js`).then(module => {
            // Disabled again while the module loaded.
            if (!this._enabled)
                return;
            this._shell = new module.VantorShell(Main);
            this._shell.enable();
        }).catch(e => logError(e, 'Vantor'));
    }

    disable() {
        this._enabled = false;
        if (this._shell)
            this._shell.disable();
        this._shell = null;
    }
}

function init() {
    return new Extension();
}
