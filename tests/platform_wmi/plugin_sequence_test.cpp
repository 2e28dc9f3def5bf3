// The calls that the plug-in's shared context makes, in its order: connect on
// one host thread, subscribe through an unsecured-apartment stub from another,
// receive events, cancel both queries with the one stub sink, release all.
#include "wmi_test_support.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace platform::testing;
using platform::com_ptr;

// A sink that deletes itself at 0 references, as the plug-in's own does.
class SelfDeletingSink final : public IWbemObjectSink {
public:
    explicit SelfDeletingSink(std::atomic<bool>& deleted) : deleted_(deleted) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWbemObjectSink)) {
            *object = static_cast<IWbemObjectSink*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 0, so whoever creates the sink must call AddRef before handing it on;
    // otherwise the first AddRef and Release pair would delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because `refs_` is gone once the object has deleted
        // itself.
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override {
        return recorder.Indicate(count, objects);
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR text,
                                        IWbemClassObject* object) override {
        return recorder.SetStatus(flags, result, text, object);
    }
    RecordingSink recorder;

private:
    // Private, so that the sink can be neither put on the stack nor deleted from outside: Release
    // is the one way to its end. The flag it sets belongs to the test and must outlive the sink.
    ~SelfDeletingSink() { deleted_ = true; }
    LONG volatile refs_ = 0;
    std::atomic<bool>& deleted_;
};

class PluginSequenceTest : public ::testing::Test {
protected:
    FixtureProcfs tree;
    // Declared after `tree`, because members are initialised in order and this one needs the
    // tree's root.
    ScopedEnv root{"STATUS_PROCFS_ROOT", tree.Root()};
};

TEST_F(PluginSequenceTest, ConnectSubscribeReceiveAndStop) {
    com_ptr<IWbemLocator> locator;
    com_ptr<IWbemServices> services;
    // Construction of the context on a host thread, which stays in the multithreaded apartment.
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by `mutex`: the host thread sets `connected`, the test's thread sets
    // `finished`.
    bool connected = false, finished = false;
    std::thread hostThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        const HRESULT security =
            CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        // Security can be set once per process, so a test that ran earlier in the same process may
        // have done it already.
        EXPECT_TRUE(security == S_OK || security == RPC_E_TOO_LATE);
        ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                   locator.put_void()),
                  S_OK);
        auto space = Bstr("ROOT\\CIMV2");
        ASSERT_EQ(locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                         services.put()),
                  WBEM_S_NO_ERROR);
        ASSERT_EQ(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
                  S_OK);
        std::unique_lock lock(mutex);
        // Set only after `services` is filled in and its blanket is set, so the thread that waits
        // for it finds a finished connection.
        connected = true;
        changed.notify_all();
        // The thread parks here to keep the multithreaded apartment alive. The subscribing thread
        // below never calls CoInitializeEx and can use COM only while another thread holds that
        // apartment.
        changed.wait(lock, [&] { return finished; });
        CoUninitialize();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return connected; });
    }
    ASSERT_TRUE(services);

    // StartProcessWatch on another host thread, which never initialised COM itself.
    std::atomic<bool> sinkDeleted{false};
    std::thread([&] {
        com_ptr<IUnsecuredApartment> apartment;
        ASSERT_EQ(CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IUnsecuredApartment, apartment.put_void()),
                  S_OK);
        auto* sink = new SelfDeletingSink(sinkDeleted);
        // Raises the count from 0 to 1, which keeps `sink` valid for the recorder calls below
        // until the matching Release.
        sink->AddRef();  // the context's reference
        com_ptr<IUnknown> stubObject;
        ASSERT_EQ(apartment->CreateObjectStub(sink, stubObject.put()), S_OK);
        com_ptr<IWbemObjectSink> stubSink;
        ASSERT_EQ(stubObject->QueryInterface(IID_IWbemObjectSink, stubSink.put_void()), S_OK);
        auto language = Bstr("WQL");
        auto creation = Bstr(CreationQuery("1"));
        auto deletion = Bstr(DeletionQuery("1"));
        // Both queries get the same stub sink, which is what lets a single CancelAsyncCall end
        // them together.
        ASSERT_EQ(services->ExecNotificationQueryAsync(language.get(), creation.get(), WBEM_FLAG_SEND_STATUS,
                                                       nullptr, stubSink.get()),
                  WBEM_S_NO_ERROR);
        ASSERT_EQ(services->ExecNotificationQueryAsync(language.get(), deletion.get(), WBEM_FLAG_SEND_STATUS,
                                                       nullptr, stubSink.get()),
                  WBEM_S_NO_ERROR);

        // Added only after both subscriptions, since a notification query reports what happens
        // once it is registered.
        tree.AddProcess({.pid = 2222, .comm = "quendra", .startTime = 1, .exe = "/opt/quendra/quendra"});
        EXPECT_TRUE(sink->recorder.WaitForEvent("__InstanceCreationEvent", "quendra"));
        // Removed only after the creation event has arrived; a process that came and went between
        // two looks could go unnoticed.
        tree.RemoveProcess(2222);
        EXPECT_TRUE(sink->recorder.WaitForEvent("__InstanceDeletionEvent", "quendra"));

        // StopProcessWatch: one cancel ends both queries.
        EXPECT_EQ(services->CancelAsyncCall(stubSink.get()), WBEM_S_NO_ERROR);
        // Read without waiting, so the test also requires both final statuses to have arrived by
        // the time the cancel returns.
        const auto statuses = sink->recorder.Statuses();
        EXPECT_EQ(statuses.size(), 2u);
        for (const auto& [flags, result] : statuses) {
            EXPECT_EQ(flags, WBEM_STATUS_COMPLETE);
            EXPECT_EQ(result, WBEM_E_CALL_CANCELLED);
        }
        stubObject.reset();
        // Drops the test's own reference; from here on `sink` is not touched and only
        // `sinkDeleted` is looked at. The stub still refers to the sink, and `stubSink` still
        // holds the stub, so the count does not reach 0 until `stubSink` is reset.
        sink->Release();
        EXPECT_FALSE(sinkDeleted) << "the stub's sink interface still holds the stub";
        stubSink.reset();
        apartment.reset();
    }).join();
    // Checked after the join, when the thread has let go of all its COM pointers.
    EXPECT_TRUE(sinkDeleted) << "the sink goes when the stub lets go of it";

    // Unload: the context releases its connection.
    services.reset();
    locator.reset();
    {
        // Changing the flag under the mutex keeps the host thread from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard lock(mutex);
        finished = true;
    }
    changed.notify_all();
    hostThread.join();
}

}  // namespace
