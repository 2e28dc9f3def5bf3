// A stand-in plug-in for status-host's failure paths. It exports the entry
// points under their plain names, as the real one does; FAKE_PLUGIN_MODE picks
// what goes wrong:
//   refuse-driver   InitDriver fails
//   refuse-config   InitHardware traces an error naming the file and fails
//   odd-samples     acquisition delivers samples for an unknown channel id
//                   and a malformed delivery besides one good sample
//   system-fails    StartAcquisition traces the error the real plug-in traces
//                   for a system whose thread cannot start, and returns 0
//   tick-fails      acquisition delivers a sample, then traces an error from
//                   its thread, as the real plug-in does for a failed tick
// Built without StopAcquisition (FAKE_WITHOUT_STOP) it is a plug-in that lacks
// an entry point.
#include <platform/text.h>
#include <platform/windows_api.h>
#include <rix/configuration.h>
#include <rix/data_callback.h>
#include <rix/nodes.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

DataCallback callback = nullptr;
std::thread worker;

std::string Mode() {
    const char* mode = std::getenv("FAKE_PLUGIN_MODE");
    return mode ? mode : "";
}

}  // namespace

STATUS_EXPORT LONG InitDriver(DWORD, LPCWSTR, DWORD) {
    return Mode() == "refuse-driver" ? E_FAIL : 0;
}
STATUS_EXPORT LONG ExitDriver(DWORD) {
    return 0;
}
STATUS_EXPORT LONG SetCallbacks(DataCallback data, DWORD, DWORD, DWORD) {
    callback = data;
    return 0;
}
STATUS_EXPORT LONG InitHardware(LPCWSTR path, DWORD) {
    if (Mode() == "refuse-config") {
        const std::string text = platform::Utf8FromWide(path) + ":2:3: the fake plug-in refuses this file";
        CRixConfiguration::TraceError(WSTR("Fake"), platform::WideFromUtf8(text).c_str());
        return static_cast<LONG>(0x80040205u);
    }
    return 0;
}
STATUS_EXPORT LONG PrepareAcquisition(DWORD) {
    return 0;
}
STATUS_EXPORT LONG StartAcquisition(DWORD) {
    if (Mode() == "system-fails") {
        CRixConfiguration::TraceError(
            WSTR("Status"),
            WSTR("System 1: the acquisition thread could not be started; its channels deliver nothing"));
    }
    if (Mode() == "tick-fails") {
        worker = std::thread([] {
            LONGLONG stamp = 0;
            CRixNode::GetTimeStamp(&stamp);
            const BYTE load = 7;
            callback(1, 1, &stamp, 0, &load);
            CRixConfiguration::TraceError(WSTR("Status"),
                                          WSTR("Acquisition: a tick failed (std::bad_alloc); the values of "
                                               "failed ticks are missing"));
        });
    }
    if (Mode() == "odd-samples") {
        worker = std::thread([] {
            LONGLONG stamp = 0;
            CRixNode::GetTimeStamp(&stamp);
            const DWORD value = 42;
            callback(999, 1, &stamp, 0, &value);  // a channel the configuration does not have
            callback(1, 1, nullptr, 0, &value);   // no time stamp
            const BYTE load = 7;
            callback(1, 1, &stamp, 0, &load);  // a good one
        });
    }
    return 0;
}
#ifndef FAKE_WITHOUT_STOP
STATUS_EXPORT LONG StopAcquisition(DWORD) {
    if (worker.joinable()) {
        worker.join();
    }
    return 0;
}
#endif
STATUS_EXPORT LONG FinishAcquisition(DWORD) {
    return 0;
}
