// The system log. The text is passed as data, never as a format.
#pragma once

#include <string>

// Opens the system log with the identity (options pid and no-delay, user facility), writes the text
// at notice priority and closes it again.
void OS_SYSLOG(const std::string& identity, const std::string& text);

// Test control: with a sink installed, lines go to it instead of the system log.
typedef void (*OSSYSLOGSINK)(const std::string& identity, const std::string& text, void* refcon);
void OS_SYSLOG_SET_SINK(OSSYSLOGSINK sink, void* refcon);
