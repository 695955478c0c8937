// Problem reports of the monitor link.
#include "MonitorProblems.h"

#include "CorrectedDisplays.h"
#include "DdcApi.h"
#include "MonitorLink.h"

namespace tintora {

namespace {

MonitorProblemHandler problemHandler = nullptr;
// The kinds of problem the handler was told of since the link opened (bit n: problem n).
unsigned reportedProblems = 0;

// Tells the handler about a display's problem, if there is one it was not told of.
void reportProblemOf(DDCHandle handle)
{
    if (problemHandler == nullptr || Ddc().DDCHelperProblem == nullptr)
        return;
    char text[256] = {};
    const int problem = Ddc().DDCHelperProblem(handle, text, sizeof text);
    if (problem <= 0 || problem >= 32 || (reportedProblems & (1U << problem)) != 0)
        return;
    reportedProblems |= 1U << problem;
    problemHandler(problem, text);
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
    if (problem <= 0 || problem >= 32 || (reportedProblems & (1U << problem)) != 0)
        return;
    reportedProblems |= 1U << problem;
    problemHandler(problem, detail);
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

void ForgetReportedProblems()
{
    reportedProblems = 0;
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
