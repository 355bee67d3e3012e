// The portal backend's decisions over a talk's life: the dialogs at start,
// a screen that changes under the talk, a Stop from the desktop, a portal
// that fails or refuses.

#include <gtest/gtest.h>

#include "platform/desktop/portal/PortalStates.h"

namespace orvantis {
namespace portal {
namespace {

bool Says(const Todo& todo, DesktopNoticeKind kind, bool atStartUp)
{
    for (const DesktopNotice& n : todo.notices)
        if (n.kind == kind && n.atStartUp == atStartUp)
            return true;
    return false;
}

bool Takes(PortalStates& s)
{
    bool take = false;
    s.Command(take);
    return take;
}

// Probed, input granted, cast granted: the usual start.
PortalStates Running()
{
    PortalStates s;
    s.ProbeDone(true);
    s.InputAnswered(Outcome::Granted);
    s.CastAnswered(Outcome::Granted, false);
    return s;
}

TEST(PortalStates, AtStartInputIsAskedFirstWithTheTokenAndTheScreenAfterIt)
{
    PortalStates s;
    EXPECT_FALSE(Takes(s));  // still probing
    Todo todo = s.ProbeDone(true);
    EXPECT_EQ(todo.askInputInMs, 0);
    EXPECT_TRUE(todo.inputWithToken);
    EXPECT_EQ(todo.askCastInMs, -1);  // never two dialogs at once
    EXPECT_FALSE(Takes(s));          // the dialog is open
    todo = s.InputAnswered(Outcome::Granted);
    EXPECT_EQ(todo.askCastInMs, 0);
    EXPECT_TRUE(todo.castWithToken);
    EXPECT_TRUE(todo.notices.empty());
    EXPECT_TRUE(Takes(s));
    s.CastAnswered(Outcome::Granted, false);
    EXPECT_EQ(s.Cast(), CastState::Streaming);
}

TEST(PortalStates, WithoutAPortalOrWithTheConsentRefusedX11TakesCommands)
{
    PortalStates none;
    Todo todo = none.ProbeDone(false);
    EXPECT_TRUE(todo.useFallback);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::WaylandWithoutBackend, true));
    EXPECT_TRUE(Takes(none));

    PortalStates refused;
    refused.ProbeDone(true);
    todo = refused.InputAnswered(Outcome::Cancelled);
    EXPECT_TRUE(todo.useFallback);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::RemoteControlRefused, true));
    EXPECT_EQ(todo.askCastInMs, -1);
    EXPECT_TRUE(Takes(refused));
}

TEST(PortalStates, AFailedRequestIsNotARefusalAndIsTriedAgainBeforeTheNextCommandAsks)
{
    PortalStates s;
    s.ProbeDone(true);
    int last = 0;
    for (int i = 0; i < 3; ++i) {
        const Todo todo = s.InputAnswered(Outcome::Failed);
        EXPECT_GT(todo.askInputInMs, last) << "backs off";
        EXPECT_FALSE(todo.useFallback);
        last = todo.askInputInMs;
    }
    Todo todo = s.InputAnswered(Outcome::Failed);
    EXPECT_EQ(todo.askInputInMs, -1);
    EXPECT_EQ(s.Input(), InputState::Stopped);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::RemoteControlLost, true));
    bool take = true;
    todo = s.Command(take);
    EXPECT_FALSE(take);
    EXPECT_EQ(todo.askInputInMs, 0);
    EXPECT_TRUE(todo.inputWithToken);  // the desktop did not end a session: the token may serve
}

TEST(PortalStates, AStopFromTheDesktopIsUndoneOnlyThroughTheDialog)
{
    PortalStates s = Running();
    Todo todo = s.InputClosed();
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::RemoteControlLost, false));
    EXPECT_EQ(todo.askInputInMs, -1);  // nothing asks by itself
    EXPECT_EQ(s.Cast(), CastState::Streaming);  // the screen goes on
    bool take = true;
    todo = s.Command(take);
    EXPECT_FALSE(take);
    EXPECT_EQ(todo.askInputInMs, 0);
    EXPECT_FALSE(todo.inputWithToken);  // the dialog, at the PC
    EXPECT_FALSE(Takes(s));             // until it is answered
    todo = s.InputAnswered(Outcome::Granted);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::RemoteControlBack, false));
    EXPECT_EQ(todo.askCastInMs, -1);  // the cast never stopped
    EXPECT_TRUE(Takes(s));
    // Refused this time: the refusal is told in the status bar only.
    s.InputClosed();
    s.Command(take);
    todo = s.InputAnswered(Outcome::Cancelled);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::RemoteControlRefused, false));
}

TEST(PortalStates, AScreenThatChangesUnderTheTalkIsRestoredQuietlyAndKeysGoOn)
{
    PortalStates s = Running();
    Todo todo = s.CastLost(true);
    EXPECT_TRUE(todo.dropCast);
    EXPECT_GT(todo.askCastInMs, 0);
    EXPECT_TRUE(todo.castWithToken);
    EXPECT_TRUE(todo.notices.empty());
    EXPECT_TRUE(Takes(s));
    // The media server still down: tried again, backing off, for as long
    // as it takes; the status bar says so once.
    todo = s.CastAnswered(Outcome::Failed, true);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::ScreenshotsInterrupted, false));
    for (int i = 0; i < 8; ++i) {
        todo = s.CastAnswered(Outcome::Failed, true);
        EXPECT_GT(todo.askCastInMs, 0);
        EXPECT_LE(todo.askCastInMs, 30000);
        EXPECT_TRUE(todo.notices.empty());
    }
    todo = s.CastAnswered(Outcome::Granted, true);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::ScreenshotsBack, false));
    EXPECT_EQ(s.Cast(), CastState::Streaming);
}

TEST(PortalStates, ACastThatWouldShowItsDialogAgainIsNotAskedForDuringTheTalk)
{
    PortalStates s = Running();
    Todo todo = s.CastLost(false);
    EXPECT_EQ(todo.askCastInMs, -1);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::ScreenshotsUnavailable, false));
    EXPECT_EQ(s.Cast(), CastState::Off);

    // At start a desktop that cannot cast (Plasma without OpenGL) is not
    // asked again: the screenshots are off and input goes on.
    PortalStates plasma;
    plasma.ProbeDone(true);
    plasma.InputAnswered(Outcome::Granted);
    todo = plasma.CastAnswered(Outcome::Failed, false, true);
    EXPECT_EQ(todo.askCastInMs, -1);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::ScreenshotsUnavailable, true));
    EXPECT_TRUE(Takes(plasma));
    // One whose media server was down is asked once more, then given up.
    PortalStates down;
    down.ProbeDone(true);
    down.InputAnswered(Outcome::Granted);
    todo = down.CastAnswered(Outcome::Failed, false, false);
    EXPECT_GT(todo.askCastInMs, 0);
    todo = down.CastAnswered(Outcome::Failed, false, false);
    EXPECT_EQ(todo.askCastInMs, -1);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::ScreenshotsUnavailable, true));

    PortalStates refused;
    refused.ProbeDone(true);
    refused.InputAnswered(Outcome::Granted);
    todo = refused.CastAnswered(Outcome::Cancelled, false);
    EXPECT_TRUE(Says(todo, DesktopNoticeKind::ScreenshotsRefused, true));
    EXPECT_EQ(todo.askCastInMs, -1);
}

TEST(PortalStates, AFrozenPortalStopsCommandsWithoutEndingTheSession)
{
    PortalStates s = Running();
    s.InputStalled();
    EXPECT_FALSE(Takes(s));
    EXPECT_EQ(s.Input(), InputState::Granted);
    s.InputAnswering();
    EXPECT_TRUE(Takes(s));
}

}  // namespace
}  // namespace portal
}  // namespace orvantis
