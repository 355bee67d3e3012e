#include "platform/desktop/portal/PortalStates.h"

#include <algorithm>

namespace orvantis {
namespace portal {

namespace {

// A request the desktop failed (its media server down, a slow start) is
// tried again this many times before the backend gives up asking by itself.
constexpr int kInputRetries = 3;
// A cast that would show its dialog again (no restore token) is retried
// once, at start only, and only when the media server was down.
constexpr int kCastRetriesWithDialog = 1;
// A new cast after the desktop ended one: soon, but after the screen has
// settled.
constexpr int kCastRestoreDelayMs = 500;

}  // namespace

int PortalStates::Backoff(int failures)
{
    // 2, 4, 8, 16 s, then every 30 s.
    return std::min(30000, 1000 << std::min(failures, 5));
}

void PortalStates::Notice(Todo& todo, DesktopNoticeKind kind, bool atStartUp) const
{
    todo.notices.push_back(DesktopNotice{kind, atStartUp});
}

Todo PortalStates::ProbeDone(bool there)
{
    Todo todo;
    if (m_input != InputState::Probing)
        return todo;
    if (!there) {
        m_input = InputState::Fallback;
        todo.useFallback = true;
        Notice(todo, DesktopNoticeKind::WaylandWithoutBackend, true);
        return todo;
    }
    m_input = InputState::Asking;
    todo.askInputInMs = 0;
    todo.inputWithToken = true;
    return todo;
}

Todo PortalStates::InputAnswered(Outcome outcome)
{
    Todo todo;
    if (m_input != InputState::Asking)
        return todo;
    const bool atStart = m_inputRoundAtStart;
    switch (outcome) {
    case Outcome::Granted:
        m_input = InputState::Granted;
        m_inputFailures = 0;
        m_inputRoundAtStart = false;
        m_inputTokenAllowed = true;
        m_stalled = false;
        if (m_inputTroubleShown) {
            m_inputTroubleShown = false;
            Notice(todo, DesktopNoticeKind::RemoteControlBack, false);
        }
        // The screen's dialog only now, so that the two never stand on the
        // screen together.
        if (m_cast == CastState::NotYet) {
            m_cast = CastState::Asking;
            todo.askCastInMs = 0;
            todo.castWithToken = true;
        }
        return todo;
    case Outcome::Cancelled:
        m_input = InputState::Fallback;
        m_inputRoundAtStart = false;
        todo.useFallback = true;
        m_inputTroubleShown = true;
        Notice(todo, DesktopNoticeKind::RemoteControlRefused, atStart);
        return todo;
    case Outcome::Failed:
        if (++m_inputFailures <= kInputRetries) {
            todo.askInputInMs = Backoff(m_inputFailures);
            todo.inputWithToken = m_inputTokenAllowed;
            return todo;
        }
        // Given up for now: the next command asks again.
        m_input = InputState::Stopped;
        m_inputFailures = 0;
        m_inputRoundAtStart = false;
        if (!m_inputTroubleShown || atStart) {
            m_inputTroubleShown = true;
            Notice(todo, DesktopNoticeKind::RemoteControlLost, atStart);
        }
        return todo;
    }
    return todo;
}

Todo PortalStates::InputClosed()
{
    Todo todo;
    switch (m_input) {
    case InputState::Granted:
        m_input = InputState::Stopped;
        m_inputTokenAllowed = false;
        m_stalled = false;
        m_inputTroubleShown = true;
        Notice(todo, DesktopNoticeKind::RemoteControlLost, false);
        return todo;
    case InputState::Asking:
        // The session being made went away with its desktop's end.
        return InputAnswered(Outcome::Failed);
    case InputState::Probing:
    case InputState::Stopped:
    case InputState::Fallback:
        return todo;
    }
    return todo;
}

Todo PortalStates::Command(bool& take)
{
    Todo todo;
    switch (m_input) {
    case InputState::Granted:
        take = !m_stalled;
        return todo;
    case InputState::Fallback:
        take = true;
        return todo;
    case InputState::Stopped:
        // The dialog comes to the PC; this command is not carried out.
        m_input = InputState::Asking;
        todo.askInputInMs = 0;
        todo.inputWithToken = m_inputTokenAllowed;
        take = false;
        return todo;
    case InputState::Probing:
    case InputState::Asking:
        take = false;
        return todo;
    }
    take = false;
    return todo;
}

Todo PortalStates::CastAnswered(Outcome outcome, bool usedToken, bool mediaServerUp)
{
    Todo todo;
    if (m_cast != CastState::Asking && m_cast != CastState::Restoring)
        return todo;
    const bool atStart = m_castRoundAtStart;
    switch (outcome) {
    case Outcome::Granted:
        m_cast = CastState::Streaming;
        m_castFailures = 0;
        m_castRoundAtStart = false;
        if (m_castTroubleShown) {
            m_castTroubleShown = false;
            Notice(todo, DesktopNoticeKind::ScreenshotsBack, false);
        }
        return todo;
    case Outcome::Cancelled:
        m_cast = CastState::Off;
        m_castRoundAtStart = false;
        m_castTroubleShown = true;
        Notice(todo, DesktopNoticeKind::ScreenshotsRefused, atStart);
        return todo;
    case Outcome::Failed:
        ++m_castFailures;
        if (usedToken) {
            // Restored without a dialog, so it may be tried as long as it
            // takes (the desktop's media server coming back, say).
            m_cast = CastState::Restoring;
            todo.askCastInMs = Backoff(m_castFailures);
            todo.castWithToken = true;
            if (!m_castTroubleShown) {
                m_castTroubleShown = true;
                Notice(todo, DesktopNoticeKind::ScreenshotsInterrupted, atStart);
            }
            return todo;
        }
        // Asked again, dialog and all, only when the media server being
        // down may have been why; a desktop that cannot cast (Plasma
        // without OpenGL) would only show its dialog again.
        if (atStart && !mediaServerUp && m_castFailures <= kCastRetriesWithDialog) {
            todo.askCastInMs = Backoff(m_castFailures);
            return todo;
        }
        m_cast = CastState::Off;
        m_castRoundAtStart = false;
        m_castTroubleShown = true;
        Notice(todo, DesktopNoticeKind::ScreenshotsUnavailable, atStart);
        return todo;
    }
    return todo;
}

Todo PortalStates::CastLost(bool haveToken)
{
    Todo todo;
    if (m_cast != CastState::Streaming && m_cast != CastState::Asking)
        return todo;
    todo.dropCast = true;
    if (!haveToken) {
        // A new cast would bring its dialog up in front of the audience.
        m_cast = CastState::Off;
        m_castTroubleShown = true;
        Notice(todo, DesktopNoticeKind::ScreenshotsUnavailable, false);
        return todo;
    }
    m_cast = CastState::Restoring;
    todo.askCastInMs = kCastRestoreDelayMs;
    todo.castWithToken = true;
    return todo;
}

}  // namespace portal
}  // namespace orvantis
