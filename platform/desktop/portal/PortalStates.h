#pragma once
// What the portal backend decides, as plain code: the life of its two
// sessions, one for input (a RemoteDesktop session without a screen) and
// one for screenshots (a ScreenCast session of the monitor). The backend
// tells it what happened and does what it answers; it does no D-Bus itself.
//
// The two are apart so that the screen can change under a talk (a monitor
// turned, a projector plugged in, the desktop's media server restarted),
// which ends the desktop's screen cast, without keys and clicks going with
// it: the cast is restored on its own, through its restore token, without
// a dialog. The input session is different: one that the desktop ended
// (the presenter pressed Stop in its sharing indicator) is not restored
// from a phone's request; the phone's next command brings the consent
// dialog to the PC instead, which only the presenter can answer.
//
// The consent dialogs come once, at start, while the presenter is at the
// PC: input first, then the screen. Later trouble shows in the main window's
// status bar, never in a message box in front of the audience.

#include <vector>

#include "platform/desktop/DesktopBackend.h"

namespace orvantis {
namespace portal {

enum class InputState {
    Probing,   // the portal has not said yet what it offers
    Asking,    // a session is being made; its dialog may be open
    Granted,   // keys and clicks go through the session
    Stopped,   // the desktop ended the session; the next command asks again
    Fallback,  // no portal, or the presenter refused: X11 (XWayland) takes commands
};

enum class CastState {
    NotYet,     // asked for once input is settled
    Asking,     // a cast is being made; its dialog may be open
    Streaming,  // its frames are the screenshots
    Restoring,  // the desktop ended it; a new one is being made without a dialog
    Off,        // refused, or the desktop cannot cast: no screenshots of our own
};

// How a request for a session ended.
enum class Outcome {
    Granted,
    Cancelled,  // the presenter said no in the dialog
    Failed,     // the desktop refused for another reason, or did not answer in time
};

// What the backend is to do after an event. A delay of -1 means "not".
struct Todo {
    int askInputInMs = -1;
    bool inputWithToken = false;  // offer the kept restore token
    int askCastInMs = -1;
    bool castWithToken = false;
    bool dropCast = false;     // close the cast session there is
    bool useFallback = false;  // X11 from now on for commands
    std::vector<DesktopNotice> notices;
};

class PortalStates {
public:
    InputState Input() const { return m_input; }
    CastState Cast() const { return m_cast; }

    // The portal was probed: `there` when it offers remote control.
    Todo ProbeDone(bool there);

    // Input session.
    Todo InputAnswered(Outcome outcome);
    // The desktop ended the session (its Closed signal, a call that finds
    // it gone, or the portal going away).
    Todo InputClosed();
    // Asked before every key press and click; `take` says whether the
    // session takes it now. A stopped session is asked for again here.
    Todo Command(bool& take);
    // The portal stopped answering input calls in time, and started again.
    void InputStalled() { m_stalled = true; }
    void InputAnswering() { m_stalled = false; }
    bool Stalled() const { return m_stalled; }

    // Screen cast. `usedToken`: the request offered a restore token;
    // `mediaServerUp`: the desktop's media server took connections when
    // the request failed (a cast that failed with it down may work later).
    Todo CastAnswered(Outcome outcome, bool usedToken, bool mediaServerUp = true);
    // The cast ended on the desktop's side, or its stream broke for good;
    // `haveToken` when a restore token is kept.
    Todo CastLost(bool haveToken);

private:
    void Notice(Todo& todo, DesktopNoticeKind kind, bool atStartUp) const;
    static int Backoff(int failures);

    InputState m_input = InputState::Probing;
    CastState m_cast = CastState::NotYet;
    bool m_stalled = false;
    // The restore token is offered unless the desktop itself ended the last
    // session (then only the presenter may bring control back).
    bool m_inputTokenAllowed = true;
    bool m_inputRoundAtStart = true;  // the input request under way is the one at start
    bool m_castRoundAtStart = true;
    bool m_inputTroubleShown = false;
    bool m_castTroubleShown = false;
    int m_inputFailures = 0;
    int m_castFailures = 0;
};

}  // namespace portal
}  // namespace orvantis
