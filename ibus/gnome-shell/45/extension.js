// The engine's helper in GNOME Shell 45 and later: the shell keeps the input
// sources itself, and a switch made by anyone else leaves its indicator and its
// recent sources wrong. On the session bus it lets the engine ask the shell to
// activate one of the input sources the user has, and does nothing else.
import Gio from 'gi://Gio';

import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import * as Keyboard from 'resource:///org/gnome/shell/ui/status/keyboard.js';

const BusName = 'org.kanakeys.InputSources';
const ObjectPath = '/org/kanakeys/InputSources';
const Interface = `<node>
  <interface name="org.kanakeys.InputSources">
    <method name="Activate">
      <arg type="s" name="type" direction="in"/>
      <arg type="s" name="id" direction="in"/>
      <arg type="b" name="activated" direction="out"/>
    </method>
  </interface>
</node>`;

// Activates the input source of that type ('ibus', 'xkb') and id, as if the user
// had picked it. Returns false where the user has no such source.
function activate(type, id) {
    const source = Object.values(Keyboard.getInputSourceManager().inputSources)
        .find(is => is.type === type && is.id === id);
    if (!source)
        return false;
    source.activate(true);
    return true;
}

export default class InputSourcesExtension extends Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(Interface, {Activate: activate});
        this._object.export(Gio.DBus.session, ObjectPath);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BusName,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._object = null;
    }
}
