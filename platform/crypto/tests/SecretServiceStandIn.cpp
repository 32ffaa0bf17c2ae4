// A Secret Service that never lets a caller through, for the tests of programs that must not wait for a
// keyring: it owns org.freedesktop.secrets on the bus it is given and answers as a desktop keyring does when
// nobody is at the screen. Every call it receives is appended to <folder>/calls, one name a line; <folder>/ready
// appears once it owns the name. It runs until it is ended.
//   SecretServiceStandIn <bus address> <folder> locked-item | locked-keyring | silent
// locked-item:    the item searched for lies in a locked keyring; unlocking it shows a prompt nobody answers.
// locked-keyring: no item; storing one in the locked default keyring shows a prompt nobody answers.
// silent:         owns the name and answers no call of the service at all.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this text and answers undeclared methods or wrong argument
// types with an error itself, so those never reach onMethod and are not recorded. A method or
// property added here needs its case in onMethod or onProperty.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
    <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
    <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
      <arg type="a{o(oayays)}" direction="out"/></method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="CreateCollection"><arg type="a{sv}" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
      <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Items" type="ao" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <property name="Locked" type="b" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>)xml";

constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/login";
// The item's path lies below that of its collection, as the Secret Service specification lays out
// its objects.
constexpr const char* kItemPath = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* kPromptPath = "/org/freedesktop/secrets/prompt/1";
// Only handed out as the answer to OpenSession. main registers no object at this path, so calls to
// it do not reach onMethod.
constexpr const char* kSessionPath = "/org/freedesktop/secrets/session/1";

// main holds the one instance and the four registered objects share its address, so it must live
// as long as the loop runs.
struct StandIn {
    std::string mode;
    std::string folder;
    std::vector<GDBusMethodInvocation*> unanswered; // kept, so that their callers wait
};

void record(const StandIn& standIn, const char* call)
{
    // The stream is a temporary that is closed at the end of the statement, so the line is in the
    // file before onMethod answers the call. A test that has seen an answer can already read its
    // name.
    std::ofstream(standIn.folder + "/calls", std::ios::app) << call << '\n';
}

// This and onePath return floating references, which the @ao formats below, or GDBus when it gets
// a property value, take over; the callers free nothing.
GVariant* noPaths() { return g_variant_new_objv(nullptr, 0); }
GVariant* onePath(const char* path) { return g_variant_new_objv(&path, 1); }

// Runs on the main loop's thread, one call after the other, so the list of unanswered calls needs
// no lock.
void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer data)
{
    auto& standIn = *static_cast<StandIn*>(data);
    // Recorded before the mode is looked at, so a silent run also shows which call its client is
    // stuck in.
    record(standIn, method);
    if (standIn.mode == "silent") {
        standIn.unanswered.push_back(invocation);
        return;
    }
    const std::string name = method;
    const bool lockedItem = standIn.mode == "locked-item";
    if (name == "OpenSession") {
        // Only secrets in the clear: a client asking for an encrypted session first then asks for that.
        const gchar* algorithm = nullptr;
        // &s lends a pointer into parameters instead of a copy, so algorithm is not freed and is
        // used only while the invocation still holds them.
        g_variant_get_child(parameters, 0, "&s", &algorithm);
        if (!g_str_equal(algorithm, "plain")) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", algorithm);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(vo)", g_variant_new_string(""), kSessionPath));
    } else if (name == "SearchItems" && g_str_equal(g_dbus_method_invocation_get_interface_name(invocation),
                                                    "org.freedesktop.Secret.Service")) {
        // The first list holds unlocked items and the second locked ones. In locked-item mode the
        // item is therefore found but cannot be read without an Unlock; in locked-keyring mode
        // both lists are empty.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao@ao)", noPaths(),
                                                                        lockedItem ? onePath(kItemPath) : noPaths()));
    } else if (name == "SearchItems") {
        // The collection's method of the same name answers with one list, not two, which is why
        // the branch above also asks for the interface.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao)", noPaths()));
    } else if (name == "Unlock") {
        // Nothing was unlocked at once. The prompt path tells the client to call Prompt there and
        // wait for Completed.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aoo)", noPaths(), kPromptPath));
    } else if (name == "ReadAlias") {
        // The alias asked for is not looked at: each one leads to the same collection, so a client
        // that asks for the default finds one, and finds it locked.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kCollectionPath));
    } else if (name == "CreateItem" || name == "CreateCollection") {
        // In the specification "/" stands for no object: nothing is created until the prompt at
        // the second path completes, and it does not.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", kPromptPath));
    } else if (name == "Prompt" || name == "Dismiss") {
        // The prompt is "shown": its Completed signal never comes.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        // Of the methods declared above only GetSecrets ends here, as there is no secret to hand
        // out.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", method);
    }
}

// Property reads arrive here and not in onMethod, so they are not written to calls, and silent
// mode does not hold them back.
GVariant* onProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property, GError**,
                     gpointer)
{
    const std::string name = property;
    // True for the collection as well as the item, whatever the mode.
    if (name == "Locked") return g_variant_new_boolean(TRUE);
    if (name == "Label") return g_variant_new_string("Login");
    if (name == "Created" || name == "Modified") return g_variant_new_uint64(0);
    if (name == "Collections") return onePath(kCollectionPath);
    if (name == "Items") return g_str_equal(path, kCollectionPath) ? onePath(kItemPath) : noPaths();
    // An empty array has no element to take its type from, so the entry type is named.
    if (name == "Attributes") return g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0);
    // Declared properties all have a case above. A new one needs its own, because GDBus expects
    // either a value or a filled-in error.
    return nullptr;
}

// There is no setter because the properties are all declared read-only.
const GDBusInterfaceVTable kVTable = {onMethod, onProperty, nullptr, {}};

void registerObject(GDBusConnection* bus, GDBusNodeInfo* node, const char* path, const char* interface, StandIn& standIn)
{
    GError* error = nullptr;
    // The objects stay registered until the process ends, so the registration id is only tested
    // for zero, which means failure.
    if (!g_dbus_connection_register_object(bus, path, g_dbus_node_info_lookup_interface(node, interface), &kVTable,
                                           &standIn, nullptr, &error)) {
        std::fprintf(stderr, "cannot offer %s: %s\n", path, error->message);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Wrong usage ends with 2, a failure during the set-up with 1, so the caller can tell them
    // apart.
    if (argc != 4) return 2;
    // The fields take mode before folder, the reverse of the command line. A mode that is neither
    // locked-item nor silent acts as locked-keyring.
    StandIn standIn{argv[3], argv[2], {}};
    GError* error = nullptr;
    // The address belongs to a bus, not to a single peer: the message bus flag makes GDBus
    // introduce itself with Hello, without which the bus would not accept the name request below.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        argv[1], static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) {
        std::fprintf(stderr, "bad introspection: %s\n", error->message);
        return 1;
    }
    // The objects are offered before the name is requested, so a client that sees the name owned
    // also finds them there.
    registerObject(bus, node, kServicePath, "org.freedesktop.Secret.Service", standIn);
    registerObject(bus, node, kCollectionPath, "org.freedesktop.Secret.Collection", standIn);
    registerObject(bus, node, kItemPath, "org.freedesktop.Secret.Item", standIn);
    registerObject(bus, node, kPromptPath, "org.freedesktop.Secret.Prompt", standIn);

    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "cannot own org.freedesktop.secrets: %s\n", error->message);
        return 1;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Without the name, clients would reach the other owner. Ending here means ready is not
    // written and no test starts against the wrong service.
    if (answer != 1) {
        std::fprintf(stderr, "org.freedesktop.secrets is owned by another program\n");
        return 1;
    }
    // Calls that come in before the loop below runs wait in the main context, so a test may begin
    // as soon as this file appears.
    std::ofstream(standIn.folder + "/ready") << "ready\n";

    // The null context is the default one, in which the objects were registered and their calls
    // are delivered; another context would leave every method call waiting.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
