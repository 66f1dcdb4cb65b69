// Libraries through the system's dynamic loader. Destroying the object leaves the library loaded,
// so symbols handed out stay valid.
#include <dlfcn.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NDLL.h"
#include "CvShared/text/NString.h"

namespace {

class NDLLPosix final : public NDLL {
    N_CLASS_NAME(NDLLPosix)
public:
    N_QUERY_INTERFACE(NDLL)

    NResult load(const NString* path) override
    {
        // Stays null for a null or empty path. dlopen then returns a handle for the running
        // program itself, so symbols already loaded can be looked up.
        const char* file = nullptr;
        if (path != nullptr && path->length() > 0) {
            file = path->UTF8String();
            if (file == nullptr)
                return kNResultFail;
        }
        // Lazy binding puts off resolving functions until their first call.
        void* handle = dlopen(file, RTLD_LAZY);
        if (handle == nullptr)
            return kNResultFail;
        // Stored only after success, so a failed load keeps the handle of an earlier one.
        m_handle = handle;
        return kNResultOK;
    }

    void* symbolWithName(const NString* name) const override
    {
        if (name == nullptr || m_handle == nullptr)
            return nullptr;
        const char* symbol = name->UTF8String();
        if (symbol == nullptr)
            return nullptr;
        return dlsym(m_handle, symbol);
    }

private:
    void* m_handle = nullptr;
};

} // namespace

NSmartPtr<NString> NDLL::nameString(const char* name)
{
    return NString::stringWithUTF8String(name);
}

bool NDLL::loadTable(const char* file, bool (*fill)(const NDLL* dll))
{
    NSmartPtr<NDLL> dll = create();
    // A library that loads but whose fill callback returns false counts as a failure as well. The
    // object is gone after the return, yet pointers collected by fill stay usable because nothing
    // calls dlclose.
    if (dll->load(NString::stringWithUTF8String(file)) == kNResultOK && fill(dll.get()))
        return true;
    NLog("NDLL", nullptr, kNLogWarn, "%s cannot be loaded", file);
    return false;
}

NSmartPtr<NDLL> NDLL::create()
{
    return nMake<NDLLPosix>();
}
