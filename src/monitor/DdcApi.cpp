// The display-helper library as the link reaches it: linked at build time, InstallDriver also
// through dlopen/dlsym.
#include "DdcApi.h"

#include <dlfcn.h>

namespace tintora {

namespace {

void installDriverByName()
{
    void* library = dlopen("libddchelper.so", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    using InstallFn = int (*)(int, int);
    if (auto fn = reinterpret_cast<InstallFn>(dlsym(library, "InstallDriver")))
        fn(0, 1);
    dlclose(library);
}

const DdcApi realApi = {&::InitDDCHelper,     &::EnableLog,         &::SetLibraryOption,
                        &::InstallDriver,     &::EnumGetFirst,      &::EnumGetNext,
                        &::ReadEDID,          &::DDCCIWrite,        &::DDCCIRead,
                        &::DeinitDDCHelper,   &installDriverByName, &::DDCHelperProblem,
                        &::DDCHelperBusReport, &::DDCHelperDisplayConnector};

const DdcApi* api = &realApi;

} // namespace

const DdcApi& RealDdcApi()
{
    return realApi;
}

void SetDdcApi(const DdcApi* replacement)
{
    api = replacement ? replacement : &realApi;
}

const DdcApi& Ddc()
{
    return *api;
}

} // namespace tintora
