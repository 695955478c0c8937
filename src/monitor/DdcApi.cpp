// The display-helper library as the link reaches it: linked at build time, InstallDriver also
// through dlopen/dlsym.
#include "DdcApi.h"

#include "DelayMs.h"

#include <dlfcn.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace tintora {

namespace {

// The library's calls run one at a time on a thread of their own. A call that is done within a
// short try (every transfer to a monitor that answers) returns as it always did; one that takes
// longer (a bus that stalls: an MST sideband the kernel waits up to 4 s for) is waited for in
// the event loop, so that the interface stays alive meanwhile. A call made from inside such a
// wait queues behind the one under way.
class CallThread
{
public:
    static constexpr std::chrono::milliseconds ShortTry{10};
    static constexpr std::uint32_t WaitStepMs = 5;

    ~CallThread()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    template <typename Call>
    auto run(Call call) -> decltype(call())
    {
        using Result = decltype(call());
        std::packaged_task<Result()> task(std::move(call));
        std::future<Result> done = task.get_future();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_thread.joinable())
                m_thread = std::thread([this] { serve(); });
            m_calls.emplace_back([&task] { task(); });
        }
        m_wake.notify_one();
        if (done.wait_for(ShortTry) != std::future_status::ready)
            while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
                DelayMs(WaitStepMs); // sleeps instead where no event loop can run
        return done.get();
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_calls.empty(); });
                if (m_calls.empty())
                    return;
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            call();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;
    std::thread m_thread;
    bool m_stop = false;
};

CallThread& callThread()
{
    static CallThread thread;
    return thread;
}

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

// Each call of the library, on the call thread; the caller's buffers stay its own, as it waits
// for the call to end.
template <auto Function, typename... Args>
auto onCallThread(Args... args)
{
    return callThread().run([=] { return Function(args...); });
}

void installDriverByNameOnCallThread()
{
    callThread().run([] {
        installDriverByName();
        return 0;
    });
}

const DdcApi realApi = {&onCallThread<&::InitDDCHelper>,
                        &onCallThread<&::EnableLog, const char*, int>,
                        &onCallThread<&::SetLibraryOption, int, int>,
                        &onCallThread<&::InstallDriver, int, int>,
                        &onCallThread<&::EnumGetFirst, DDCHandle*>,
                        &onCallThread<&::EnumGetNext, DDCHandle*>,
                        &onCallThread<&::ReadEDID, DDCHandle, unsigned char*>,
                        &onCallThread<&::DDCCIWrite, DDCHandle, const unsigned char*, unsigned char>,
                        &onCallThread<&::DDCCIRead, DDCHandle, unsigned char*, unsigned char*>,
                        &onCallThread<&::DeinitDDCHelper>,
                        &installDriverByNameOnCallThread,
                        &onCallThread<&::DDCHelperProblem, DDCHandle, char*, unsigned>,
                        &onCallThread<&::DDCHelperBusReport, char*, unsigned>,
                        &onCallThread<&::DDCHelperDisplayConnector, DDCHandle, char*, unsigned>};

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

int RunOnLibraryThread(const std::function<int()>& call)
{
    return callThread().run([&call] { return call(); });
}

} // namespace tintora
