#include "platform/desktop/portal/RemoteInput.h"

#include <linux/input-event-codes.h>

#include "platform/desktop/VirtualKeys.h"
#include "platform/desktop/portal/PortalLog.h"

namespace orvantis {
namespace portal {

namespace {

constexpr guint32 kDeviceKeyboard = 1;
constexpr guint32 kDevicePointer = 2;
constexpr guint32 kPersistUntilRevoked = 2;
// The dialog waits for the presenter: longer than anyone takes to answer.
constexpr int kDialogDeadlineMs = 5 * 60 * 1000;
// An input call that takes longer than this finds a desktop that does not
// answer just now.
constexpr int kInputTimeoutMs = 2000;
constexpr gint32 kShiftKeysym = 0xffe1;  // XK_Shift_L

// The desktop is slow (or frozen), as opposed to done with the session.
bool IsTimeout(const GError* error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

}  // namespace

void RemoteInput::Begin(std::uint32_t version, bool withToken, std::function<void(Outcome)> done,
                        std::function<void()> closed)
{
    const bool keeps = version >= 2;
    const std::string restore = keeps && withToken ? m_token.Read() : std::string();
    // Plasma restores a session only when asked to keep it too.
    OptionList options{{"types", g_variant_new_uint32(kDeviceKeyboard | kDevicePointer)},
                       {"persist_mode", keeps ? g_variant_new_uint32(kPersistUntilRevoked) : nullptr},
                       {"restore_token", restore.empty() ? nullptr : g_variant_new_string(restore.c_str())}};
    m_session.Begin(
        kRemoteDesktop, "SelectDevices", std::move(options), kDialogDeadlineMs,
        [this, done](Outcome outcome, GVariant* results) {
            if (outcome == Outcome::Granted) {
                // Every start hands back a new token; the old one is spent.
                const gchar* token = nullptr;
                if (g_variant_lookup(results, "restore_token", "&s", &token) && token && *token)
                    m_token.Save(token);
                guint32 devices = 0;
                g_variant_lookup(results, "devices", "u", &devices);
                if ((devices & (kDeviceKeyboard | kDevicePointer)) != (kDeviceKeyboard | kDevicePointer)) {
                    // Shared without remote interaction: the presenter's choice.
                    Log("the session came without the keyboard and the pointer");
                    m_session.Close();
                    outcome = Outcome::Cancelled;
                } else {
                    WakeDevices();
                }
            }
            done(outcome);
        },
        std::move(closed));
}

RemoteInput::Sent RemoteInput::Send(const InputRecord& record, bool wait)
{
    const std::string session = m_session.Handle();
    GDBusConnection* bus = session.empty() ? nullptr : m_bus.RefConnection();
    if (!bus)
        return Sent::Gone;
    const bool key = record.kind == InputKind::KeyDown || record.kind == InputKind::KeyUp;
    const bool down = record.kind == InputKind::KeyDown || record.kind == InputKind::LeftButtonDown;
    const std::uint32_t keysym = key ? KeysymForVirtualKey(record.virtualKey) : 0;
    if (key && keysym == 0) {
        g_object_unref(bus);
        return Sent::Delivered;  // a key this desktop has no name for
    }
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        if (key && down)
            m_heldKeys.insert(keysym);
        else if (key)
            m_heldKeys.erase(keysym);
        else
            m_buttonHeld = down;
    }
    const char* method = key ? "NotifyKeyboardKeysym" : "NotifyPointerButton";
    GVariant* params = g_variant_new("(o@a{sv}iu)", session.c_str(), Options({}),
                                     static_cast<gint32>(key ? keysym : BTN_LEFT), down ? 1u : 0u);
    Sent sent = Sent::Delivered;
    if (!wait) {
        // Without a callback GDBus sends it expecting no reply: it waits in
        // the connection, in order, behind the records before it.
        g_dbus_connection_call(bus, kPortalName, kPortalPath, kRemoteDesktop, method, params, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    } else {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kRemoteDesktop, method,
                                                      params, nullptr, G_DBUS_CALL_FLAGS_NONE, kInputTimeoutMs,
                                                      nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
        } else {
            sent = IsTimeout(error) ? Sent::Stalled : Sent::Gone;
            Log(std::string(method) + (sent == Sent::Stalled ? " got no answer in time: " : " failed: ") +
                ErrorText(error));
        }
    }
    g_object_unref(bus);
    return sent;
}

void RemoteInput::ReleaseHeld()
{
    std::set<std::uint32_t> keys;
    bool button = false;
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        keys.swap(m_heldKeys);
        std::swap(button, m_buttonHeld);
    }
    const std::string session = m_session.Handle();
    GDBusConnection* bus = session.empty() ? nullptr : m_bus.RefConnection();
    if (!bus)
        return;
    for (std::uint32_t keysym : keys)
        g_dbus_connection_call(bus, kPortalName, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
                               g_variant_new("(o@a{sv}iu)", session.c_str(), Options({}),
                                             static_cast<gint32>(keysym), 0u),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    if (button)
        g_dbus_connection_call(bus, kPortalName, kPortalPath, kRemoteDesktop, "NotifyPointerButton",
                               g_variant_new("(o@a{sv}iu)", session.c_str(), Options({}),
                                             static_cast<gint32>(BTN_LEFT), 0u),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

void RemoteInput::WakeDevices()
{
    // On a seat without other devices the first key of the first command
    // would be lost: a tap of Shift and a pointer move there and back bring
    // both devices in now.
    const std::string session = m_session.Handle();
    const auto notify = [this](const char* method, GVariant* params) {
        m_bus.Call(kRemoteDesktop, method, params, nullptr, kInputTimeoutMs, [](GVariant*, GError*) {});
    };
    notify("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", session.c_str(), Options({}), kShiftKeysym, 1u));
    notify("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", session.c_str(), Options({}), kShiftKeysym, 0u));
    notify("NotifyPointerMotion", g_variant_new("(o@a{sv}dd)", session.c_str(), Options({}), 1.0, 0.0));
    notify("NotifyPointerMotion", g_variant_new("(o@a{sv}dd)", session.c_str(), Options({}), -1.0, 0.0));
}

}  // namespace portal
}  // namespace orvantis
