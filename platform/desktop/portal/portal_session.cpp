/*
 * Drives one portal session through three requests in order: CreateSession, the interface's
 * selection method, then Start. Each is sent with PortalRequests::Ask and answered in Created, in
 * Selected and in the Start callback. m_round is a generation count that Begin and Close raise.
 * Each callback captures the round it was made in and does nothing once that has changed, so
 * answers for an abandoned session are dropped. started learns the outcome, and closed learns of a
 * close by the desktop after a granted Start. m_handle is guarded by m_mutex, so Handle may be
 * read from other threads.
 */
#include "platform/desktop/portal/PortalSession.h"

#include "platform/desktop/portal/PortalLog.h"

namespace orvantis {
namespace portal {

namespace {

// The steps before Start are the portal's alone: they take no dialog.
constexpr int kStepDeadlineMs = 15000;

GVariant* OptionsOf(const OptionList& entries, const std::string& handleToken)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Each request carries handle_token, the token its Response path is predicted from.
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
    for (const auto& entry : entries)
        if (entry.second)
            g_variant_builder_add(&builder, "{sv}", entry.first, entry.second);
    return g_variant_builder_end(&builder);
}

}  // namespace

void PortalSession::Begin(const char* interface, const char* select, OptionList options, int startDeadlineMs,
                          Started started, std::function<void()> closed)
{
    // Ends any earlier session and raises the round, so that session's late answers are ignored.
    Close();
    const unsigned round = ++m_round;
    m_interface = interface;
    m_select = select;
    // Sunk so the options stay owned for the later selection step; Close unrefs them.
    for (auto& entry : options)
        if (entry.second)
            g_variant_ref_sink(entry.second);
    m_options = std::move(options);
    m_startDeadlineMs = startDeadlineMs;
    m_started = std::move(started);
    m_closed = std::move(closed);

    const std::string token = m_requests.NewToken();
    // CreateSession gets two fresh tokens, one for its request path and one for the session.
    GVariant* params = g_variant_new(
        "(@a{sv})", OptionsOf({{"session_handle_token", g_variant_new_string(m_requests.NewToken().c_str())}}, token));
    m_requests.Ask(interface, "CreateSession", params, token, kStepDeadlineMs,
                   [this, round](guint32 response, GVariant* results) {
                       if (round == m_round)
                           Created(response, results);
                   });
}

void PortalSession::Created(guint32 response, GVariant* results)
{
    // A string in the portal's documentation, an object path in some of
    // its versions.
    GVariant* value = response == kGranted ? g_variant_lookup_value(results, "session_handle", nullptr) : nullptr;
    const bool named = value && (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                                 g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH));
    const std::string session = named ? g_variant_get_string(value, nullptr) : "";
    if (value)
        g_variant_unref(value);
    // A denied request, a missing or mistyped handle, or text that is not an object path all end
    // the session as failed.
    if (session.empty() || !g_variant_is_object_path(session.c_str())) {
        Log(std::string(m_interface) + ": the portal made no session");
        Fail(Outcome::Failed);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handle = session;
    }
    const unsigned round = m_round;
    // Subscribed before the later steps, so a close by the desktop at any point is heard.
    m_closedWatch = m_bus.Subscribe(kSession, "Closed", session, [this, round](GVariant*) {
        if (round != m_round)
            return;
        Log(std::string(m_interface) + ": the desktop closed the session");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handle.clear();  // nothing to close on our side
        }
        // Told after the current call returns: the callee may begin anew.
        m_thread.Post([this, round] {
            if (round != m_round)
                return;
            // Start has not answered yet, so the session ends as failed. After a granted Start,
            // m_started is null and closed is told instead.
            if (m_started) {
                Fail(Outcome::Failed);  // gone before it started
                return;
            }
            // Moved out first because Close clears m_closed.
            std::function<void()> closed = std::move(m_closed);
            Close();
            if (closed)
                closed();
        });
    });

    const std::string token = m_requests.NewToken();
    OptionList entries;
    // Borrowed pointers: m_options keeps its own references, and the builder takes its own.
    for (const auto& entry : m_options)
        entries.emplace_back(entry.first, entry.second);
    GVariant* params = g_variant_new("(o@a{sv})", session.c_str(), OptionsOf(entries, token));
    m_requests.Ask(m_interface, m_select, params, token, kStepDeadlineMs, [this, round](guint32 response, GVariant*) {
        if (round == m_round)
            Selected(response);
    });
}

void PortalSession::Selected(guint32 response)
{
    if (response != kGranted) {
        Log(std::string(m_interface) + "." + m_select + " answered " + std::to_string(response));
        // Example: kCancelled becomes Outcome::Cancelled, and any other answer that is not granted
        // becomes Failed.
        Fail(response == kCancelled ? Outcome::Cancelled : Outcome::Failed);
        return;
    }
    const unsigned round = m_round;
    const std::string token = m_requests.NewToken();
    // Start is RemoteDesktop's for a remote-desktop session, ScreenCast's
    // for a screen cast.
    GVariant* params = g_variant_new("(os@a{sv})", Handle().c_str(), "", OptionsOf({}, token));
    // Start takes the caller's deadline rather than kStepDeadlineMs.
    m_requests.Ask(m_interface, "Start", params, token, m_startDeadlineMs,
                   [this, round](guint32 response, GVariant* results) {
                       if (round != m_round)
                           return;
                       Started started = std::move(m_started);
                       // Reset explicitly, because a moved-from std::function is left unspecified.
                       // A non-null m_started would make a later close by the desktop count as a
                       // failed start.
                       m_started = nullptr;
                       if (response != kGranted)
                           Log(std::string(m_interface) + ".Start answered " + std::to_string(response));
                       const Outcome outcome = response == kGranted     ? Outcome::Granted
                                               : response == kCancelled ? Outcome::Cancelled
                                                                        : Outcome::Failed;
                       // Only a granted session stays open; any other outcome closes it before
                       // started is told.
                       if (outcome != Outcome::Granted)
                           Close();
                       if (started)
                           started(outcome, results);
                   });
}

void PortalSession::Fail(Outcome outcome)
{
    // Taken before Close, which clears m_started.
    Started started = std::move(m_started);
    Close();
    if (started) {
        GVariant* empty = g_variant_ref_sink(Options({}));
        started(outcome, empty);
        g_variant_unref(empty);
    }
}

void PortalSession::Close()
{
    // Raising the round cuts off every callback still pending for this session.
    ++m_round;
    m_bus.Unsubscribe(m_closedWatch);
    m_started = nullptr;
    m_closed = nullptr;
    for (auto& entry : m_options)
        if (entry.second)
            g_variant_unref(entry.second);
    m_options.clear();
    std::string handle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handle.swap(m_handle);
    }
    // Close is sent only for a session the portal made and the desktop has not already closed; its
    // reply is ignored.
    if (!handle.empty())
        m_bus.Call(kSession, "Close", nullptr, nullptr, 2000, [](GVariant*, GError*) {}, handle);
}

std::string PortalSession::Handle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handle;
}

}  // namespace portal
}  // namespace orvantis
