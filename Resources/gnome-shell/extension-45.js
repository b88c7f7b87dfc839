// The entry GNOME Shell 45 and later load (installed there as extension.js); the logic is
// vantor-shell.js, shared with the entry of GNOME Shell 43 and 44.
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {VantorShell} from './vantor-shell.js';

export default class VantorExtension extends Extension {
    enable() {
        this._shell = new VantorShell(Main);
        this._shell.enable();
    }

    disable() {
        this._shell.disable();
        this._shell = null;
    }
}
