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

// The library's latest problem of the display with this handle (handle 0: the enumeration's),
// with its detail; 0 when the library tells none.
int problemOf(DDCHandle handle, std::string& detail)
{
    detail.clear();
    if (Ddc().DDCHelperProblem == nullptr)
        return 0;
    char text[256] = {};
    const int problem = Ddc().DDCHelperProblem(handle, text, sizeof text);
    detail = text;
    return problem;
}

// Tells the handler about a display's problem, if there is one it was not told of.
void reportProblemOf(DDCHandle handle)
{
    if (problemHandler == nullptr)
        return;
    std::string detail;
    const int problem = problemOf(handle, detail);
    tell(handle, problem, detail);
}

} // namespace

int MonitorProblem(std::string& detail)
{
    DDCHandle handle = 0;
    if (!SelectedHandle(handle))
        handle = 0;
    return problemOf(handle, detail);
}

void SetMonitorProblemHandler(MonitorProblemHandler handler)
{
    problemHandler = handler;
}

void ReportMonitorProblem()
{
    ReportProblemOfCorrected(0);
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
    if (!CorrectedHandle(n, handle))
        return 0;
    return problemOf(handle, detail);
}

void ForgetReportedProblems()
{
    reportedProblems.clear();
}

void ReportProblemOfCorrected(int n)
{
    DDCHandle handle = 0;
    if (CorrectedHandle(n, handle))
        reportProblemOf(handle);
}

} // namespace tintora
