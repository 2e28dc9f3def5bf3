// WMI client interfaces, in their documented slot order, with the identifiers
// and result codes that the plug-in and the Linux event provider use.
#pragma once

#include <platform/linux/com.h>
#include <platform/linux/oleauto.h>

typedef LONG CIMTYPE;

struct SAFEARRAY;
struct IWbemContext;
struct IWbemCallResult;
struct IWbemQualifierSet;
struct IEnumWbemClassObject;
struct IWbemServices;

// WBEM result codes.
#define WBEM_S_NO_ERROR MAKE_HRESULT_CODE(0x00000000u)
#define WBEM_S_FALSE MAKE_HRESULT_CODE(0x00000001u)
#define WBEM_E_FAILED MAKE_HRESULT_CODE(0x80041001u)
#define WBEM_E_NOT_FOUND MAKE_HRESULT_CODE(0x80041002u)
#define WBEM_E_ACCESS_DENIED MAKE_HRESULT_CODE(0x80041003u)
#define WBEM_E_OUT_OF_MEMORY MAKE_HRESULT_CODE(0x80041006u)
#define WBEM_E_INVALID_PARAMETER MAKE_HRESULT_CODE(0x80041008u)
#define WBEM_E_NOT_SUPPORTED MAKE_HRESULT_CODE(0x8004100Cu)
#define WBEM_E_INVALID_NAMESPACE MAKE_HRESULT_CODE(0x8004100Eu)
#define WBEM_E_INVALID_CLASS MAKE_HRESULT_CODE(0x80041010u)
#define WBEM_E_INVALID_QUERY MAKE_HRESULT_CODE(0x80041017u)
#define WBEM_E_INVALID_QUERY_TYPE MAKE_HRESULT_CODE(0x80041018u)
#define WBEM_E_CALL_CANCELLED MAKE_HRESULT_CODE(0x80041032u)
#define WBEM_E_SHUTTING_DOWN MAKE_HRESULT_CODE(0x80041033u)
#define WBEM_E_LOCAL_CREDENTIALS MAKE_HRESULT_CODE(0x80041064u)

// CIM types reported by IWbemClassObject::Get.
#define CIM_SINT32 3
#define CIM_STRING 8
#define CIM_OBJECT 13
#define CIM_UINT32 19

// Flags.
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_SEND_STATUS 0x80
#define WBEM_FLAG_FORWARD_ONLY 0x20

// IWbemObjectSink::SetStatus flags.
#define WBEM_STATUS_COMPLETE 0
#define WBEM_STATUS_REQUIREMENTS 1
#define WBEM_STATUS_PROGRESS 2

struct IWbemClassObject : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** qualifierSet) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                          LONG* flavor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR qualifierName, LONG flags, VARIANT* qualifierValue,
                                               SAFEARRAY** names) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG enumFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type,
                                           LONG* flavor) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndEnumeration() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR property,
                                                              IWbemQualifierSet** qualifierSet) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectText(LONG flags, BSTR* objectText) = 0;
    virtual HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG flags, IWbemClassObject** newClass) = 0;
    virtual HRESULT STDMETHODCALLTYPE SpawnInstance(LONG flags, IWbemClassObject** newInstance) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareTo(LONG flags, IWbemClassObject* compareTo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR name, BSTR* className) = 0;
    virtual HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR ancestor) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR name, LONG flags, IWbemClassObject** inSignature,
                                                IWbemClassObject** outSignature) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR name, LONG flags, IWbemClassObject* inSignature,
                                                IWbemClassObject* outSignature) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG enumFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextMethod(LONG flags, BSTR* name, IWbemClassObject** inSignature,
                                                 IWbemClassObject** outSignature) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndMethodEnumeration() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR method,
                                                            IWbemQualifierSet** qualifierSet) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR methodName, BSTR* className) = 0;
};

struct IWbemObjectSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Indicate(LONG objectCount, IWbemClassObject** objects) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR text,
                                                IWbemClassObject* object) = 0;
};

struct IWbemServices : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR nameSpace, LONG flags, IWbemContext* context,
                                                    IWbemServices** workingNamespace,
                                                    IWbemCallResult** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG flags, IWbemObjectSink** responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObject(const BSTR objectPath, LONG flags, IWbemContext* context,
                                                IWbemClassObject** object, IWbemCallResult** callResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR objectPath, LONG flags, IWbemContext* context,
                                                     IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject* object, LONG flags, IWbemContext* context,
                                               IWbemCallResult** callResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject* object, LONG flags,
                                                    IWbemContext* context,
                                                    IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR className, LONG flags, IWbemContext* context,
                                                  IWbemCallResult** callResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR className, LONG flags,
                                                       IWbemContext* context,
                                                       IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR superclass, LONG flags,
                                                      IWbemContext* context,
                                                      IEnumWbemClassObject** enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR superclass, LONG flags,
                                                           IWbemContext* context,
                                                           IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject* instance, LONG flags,
                                                  IWbemContext* context, IWbemCallResult** callResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* instance, LONG flags,
                                                       IWbemContext* context,
                                                       IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR objectPath, LONG flags, IWbemContext* context,
                                                     IWbemCallResult** callResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR objectPath, LONG flags,
                                                          IWbemContext* context,
                                                          IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR filter, LONG flags, IWbemContext* context,
                                                         IEnumWbemClassObject** enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR filter, LONG flags,
                                                              IWbemContext* context,
                                                              IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR queryLanguage, const BSTR query, LONG flags,
                                                IWbemContext* context, IEnumWbemClassObject** enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR queryLanguage, const BSTR query, LONG flags,
                                                     IWbemContext* context,
                                                     IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR queryLanguage, const BSTR query,
                                                            LONG flags, IWbemContext* context,
                                                            IEnumWbemClassObject** enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR queryLanguage, const BSTR query,
                                                                 LONG flags, IWbemContext* context,
                                                                 IWbemObjectSink* responseHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR objectPath, const BSTR methodName, LONG flags,
                                                 IWbemContext* context, IWbemClassObject* inParams,
                                                 IWbemClassObject** outParams,
                                                 IWbemCallResult** callResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR objectPath, const BSTR methodName,
                                                      LONG flags, IWbemContext* context,
                                                      IWbemClassObject* inParams,
                                                      IWbemObjectSink* responseHandler) = 0;
};

struct IWbemLocator : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR networkResource, const BSTR user,
                                                    const BSTR password, const BSTR locale,
                                                    LONG securityFlags, const BSTR authority,
                                                    IWbemContext* context, IWbemServices** nameSpace) = 0;
};

struct IUnsecuredApartment : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateObjectStub(IUnknown* object, IUnknown** stub) = 0;
};

extern "C" const CLSID CLSID_WbemLocator;
extern "C" const CLSID CLSID_UnsecuredApartment;
extern "C" const IID IID_IWbemLocator;
extern "C" const IID IID_IWbemServices;
extern "C" const IID IID_IWbemObjectSink;
extern "C" const IID IID_IWbemClassObject;
extern "C" const IID IID_IUnsecuredApartment;
