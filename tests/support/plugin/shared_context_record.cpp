// Tells the leak check about the plug-in's shared context: the one record of
// the process, made by the first test that needs it and kept until unload,
// holding the WMI locator and services.
#include <test_support/leak_check.h>

#include <context/status_context.h>

namespace {

long EnsureSharedContextAndCountItsObjects() {
    CStatusContext* context = CStatusContext::GetInstance();
    return (context->wbemLocator != nullptr ? 1 : 0) + (context->wbemServices != nullptr ? 1 : 0);
}

const bool registered = [] {
    test_support::RegisterProcessWideRecord(&EnsureSharedContextAndCountItsObjects);
    return true;
}();

}  // namespace
