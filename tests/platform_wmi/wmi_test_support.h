// Helpers of the WMI tests: a recording event sink, a connected services
// object, environment overrides and a fixture procfs tree.
#pragma once

#include <test_support/procfs_fixture.h>
#include <test_support/scoped_env.h>
#include <test_support/wait.h>

#include <platform/com_ptr.h>
#include <platform/text.h>
#include <platform/unique_bstr.h>
#include <platform/unique_variant.h>
#include <platform/windows_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

using test_support::WaitUntil;

inline unique_bstr Bstr(const std::string& utf8) {
    const WideString wide = WideFromUtf8(utf8);
    return unique_bstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

inline std::optional<std::string> TextProperty(IWbemClassObject* object, const char16_t* name) {
    unique_variant value;
    if (FAILED(object->Get(name, 0, value.put(), nullptr, nullptr)) || V_VT(value.get()) != VT_BSTR) {
        return std::nullopt;
    }
    return Utf8FromWide(WideStringView(V_BSTR(value.get()), SysStringLen(V_BSTR(value.get()))));
}

// What one delivered event object said.
struct SeenEvent {
    std::string eventClass;
    std::string name;
    long pid = -1;
    std::optional<std::string> path;
};

// A sink owned by the test (never deleted through Release) that records what arrives.
class RecordingSink : public IWbemObjectSink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWbemObjectSink)) {
            *object = static_cast<IWbemObjectSink*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override {
        if (cancelReturned.load()) {
            ++lateIndicates;
        }
        std::vector<SeenEvent> batch;
        for (LONG i = 0; i < count; ++i) {
            batch.push_back(Read(objects[i]));
        }
        {
            std::lock_guard lock(mutex_);
            events_.insert(events_.end(), batch.begin(), batch.end());
            ++indicateCalls_;
        }
        changed_.notify_all();
        if (onIndicate) {
            onIndicate();
        }
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*) override {
        {
            std::lock_guard lock(mutex_);
            statuses_.push_back({flags, result});
        }
        changed_.notify_all();
        return WBEM_S_NO_ERROR;
    }

    // Waits (generously) until an event of `eventClass` for `name` has arrived.
    std::optional<SeenEvent> WaitForEvent(const std::string& eventClass, const std::string& name,
                                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::optional<SeenEvent> found;
        changed_.wait_for(lock, limit, [&] {
            for (const SeenEvent& e : events_) {
                if (e.eventClass == eventClass && e.name == name) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<SeenEvent> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::pair<LONG, HRESULT>> Statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    int IndicateCalls() {
        std::lock_guard lock(mutex_);
        return indicateCalls_;
    }

    std::atomic<ULONG> refs{1};
    std::atomic<bool> cancelReturned{false};  // set by the test after CancelAsyncCall
    std::atomic<int> lateIndicates{0};
    std::function<void()> onIndicate;  // runs inside Indicate, after recording

private:
    static SeenEvent Read(IWbemClassObject* event) {
        SeenEvent seen;
        seen.eventClass = TextProperty(event, u"__CLASS").value_or("");
        unique_variant target;
        if (FAILED(event->Get(u"TargetInstance", 0, target.put(), nullptr, nullptr)) ||
            V_VT(target.get()) != VT_UNKNOWN) {
            return seen;
        }
        com_ptr<IWbemClassObject> process;
        V_UNKNOWN(target.get())->QueryInterface(IID_IWbemClassObject, process.put_void());
        if (!process) {
            return seen;
        }
        seen.name = TextProperty(process.get(), u"Name").value_or("");
        seen.path = TextProperty(process.get(), u"ExecutablePath");
        unique_variant pid;
        if (SUCCEEDED(process->Get(u"ProcessId", 0, pid.put(), nullptr, nullptr)) &&
            V_VT(pid.get()) == VT_I4) {
            seen.pid = V_I4(pid.get());
        }
        return seen;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenEvent> events_;
    std::vector<std::pair<LONG, HRESULT>> statuses_;
    int indicateCalls_ = 0;
};

inline std::string CreationQuery(const std::string& within) {
    return "SELECT * FROM __InstanceCreationEvent WITHIN " + within +
           " WHERE TargetInstance ISA 'Win32_Process'";
}
inline std::string DeletionQuery(const std::string& within) {
    return "SELECT * FROM __InstanceDeletionEvent WITHIN " + within +
           " WHERE TargetInstance ISA 'Win32_Process'";
}

// A test with COM initialised (multithreaded) and a connection to ROOT\CIMV2.
class WmiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::Test::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                   locator.put_void()),
                  S_OK);
        auto space = Bstr("ROOT\\CIMV2");
        ASSERT_EQ(locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                         services.put()),
                  WBEM_S_NO_ERROR);
    }
    void TearDown() override {
        services.reset();
        locator.reset();
        CoUninitialize();
        ::testing::Test::TearDown();
    }

    HRESULT Subscribe(const std::string& query, IWbemObjectSink* sink, LONG flags = WBEM_FLAG_SEND_STATUS,
                      const std::string& language = "WQL") {
        auto lang = Bstr(language);
        auto text = Bstr(query);
        return services->ExecNotificationQueryAsync(lang.get(), text.get(), flags, nullptr, sink);
    }

    com_ptr<IWbemLocator> locator;
    com_ptr<IWbemServices> services;
};

using test_support::FakeProcess;
using test_support::FixtureProcfs;
using test_support::ScopedEnv;

}  // namespace platform::testing
