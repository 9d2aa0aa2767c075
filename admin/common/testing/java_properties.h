// java_properties.h - reads a properties file with java.util.Properties.
#ifndef ADMTEST_JAVA_PROPERTIES_H
#define ADMTEST_JAVA_PROPERTIES_H

#include <map>
#include <optional>
#include <string>

namespace admtest {

// The keys and values that java.util.Properties (the real JVM at java,
// running a single-file program) reads from path; nullopt when java fails.
std::optional<std::map<std::string, std::string>> javaProperties(const std::string& java, const std::string& path);

}  // namespace admtest

#endif
