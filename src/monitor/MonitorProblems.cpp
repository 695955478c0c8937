// Problem reports of the monitor link.
#include "MonitorProblems.h"

#include "CorrectedDisplays.h"
#include "DdcApi.h"
#include "MonitorLink.h"

#include <map>

namespace tintora {

namespace {

MonitorProblemHandler problemHandler = nullptr;
// The kinds of problem the handler was told of since the link opened, for each display by its
// handle (bit n: problem n): one display's problem told says nothing of another's.
std::map<DDCHandle, unsigned> reportedProblems;

// Problems that pass: a lock another program holds for a moment, a device node that udev has
// not granted yet. The link waits them out; only a wait that ran out is told.
bool passing(int problem)
{
    return problem == DDC_PROBLEM_NOT_YET;
}

void tell(DDCHandle handle, int problem, const std::string& detail)
{
    if (problem <= 0 || problem >= 32 || passing(problem))
        return;
    unsigned& told = reportedProblems[handle];
    if ((told & (1U << problem)) != 0)
        return;
    told |= 1U << problem;
    problemHandler(problem, detail);
}

// Tells the handler about a display's problem, if there is one it was not told of.
void reportProblemOf(DDCHandle handle)
{
    if (problemHandler == nullptr || Ddc().DDCHelperProblem == nullptr)
        return;
    char text[256] = {};
    const int problem = Ddc().DDCHelperProblem(handle, text, sizeof text);
    tell(handle, problem, text);
}

} // namespace

int MonitorProblem(std::string& detail)
{
    detail.clear();
    if (Ddc().DDCHelperProblem == nullptr)
        return 0;
    DDCHandle handle = 0;
    if (!SelectedHandle(handle))
        handle = 0;
    char text[256] = {};
    const int problem = Ddc().DDCHelperProblem(handle, text, sizeof text);
    detail = text;
    return problem;
}

void SetMonitorProblemHandler(MonitorProblemHandler handler)
{
    problemHandler = handler;
}

void ReportMonitorProblem()
{
    DDCHandle handle = 0;
    if (problemHandler == nullptr || !SelectedHandle(handle))
        return;
    std::string detail;
    const int problem = MonitorProblem(detail);
    tell(handle, problem, detail);
}

std::string DisplayBusReport()
{
    if (Ddc().DDCHelperBusReport == nullptr)
        return {};
    const unsigned length = Ddc().DDCHelperBusReport(nullptr, 0);
    std::string text(length + 1, '\0');
    Ddc().DDCHelperBusReport(text.data(), length + 1);
    text.resize(length);
    return text;
}

int ProblemOfCorrected(int n, std::string& detail)
{
    detail.clear();
    DDCHandle handle = 0;
    if (Ddc().DDCHelperProblem == nullptr || !CorrectedHandle(n, handle))
        return 0;
    char text[256] = {};
    const int problem = Ddc().DDCHelperProblem(handle, text, sizeof text);
    detail = text;
    return problem;
}

void ForgetReportedProblems()
{
    reportedProblems.clear();
}

void ReportProblemOfCorrected(int n)
{
    DDCHandle handle = 0;
    if (n == 0)
        ReportMonitorProblem();
    else if (CorrectedHandle(n, handle))
        reportProblemOf(handle);
}

} // namespace tintora
