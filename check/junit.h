#pragma once
// --junit FILE: the checks as JUnit XML, the test results CI systems (Jenkins, GitLab, GitHub's
// test reporters) read. One testsuite an area that ran, in the order of the areas, each with the
// run's device, camera and version as properties; one testcase a check, classname its area's key
// ("streaming") and name its name ("320x240 30fps decode"). A FAIL is a failure whose message (and
// text) is its reason; a WARN passes, its reason in system-out ("WARN: ..."); "not supported" is
// skipped, with the message "not supported" and its reason. tests/check/junit.xsd is the schema
// those readers hold the file to.

#include "check/report.h"
#include "platform/types.h"

// Writes the results, replacing any file of that name. FALSE after one line on standard error
// when the file cannot be written. camera says what the device is ("" when that is not known).
BOOL WriteJunitReport(const Report* report, const char* device, const char* camera, const char* path);

// Text in XML, in an attribute's quotes or between tags: markup characters as entities, line
// breaks and tabs as character references, other control characters and bytes that are not UTF-8
// as '?' (XML cannot carry them).
void PutXmlText(FILE* out, const char* text);
