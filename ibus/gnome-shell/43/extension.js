// The engine's helper in GNOME Shell 43 and 44: the shell keeps the input sources
// itself, and a switch made by anyone else leaves its indicator and its recent
// sources wrong. On the session bus it lets the engine ask the shell to activate
// one of the input sources the user has, and does nothing else.
/* exported init */
const {Gio} = imports.gi;
const Keyboard = imports.ui.status.keyboard;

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

class InputSourcesExtension {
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

function init() {
    return new InputSourcesExtension();
}
