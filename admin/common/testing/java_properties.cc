// java_properties.cc - a single-file Java program prints what Properties reads.
#include "java_properties.h"

#include <sstream>

#include "kxtest.h"

namespace admtest {

namespace {

// Prints each key and value as "<key>\t<value>\n", keys in order.
const char* const kProgram = R"(import java.io.FileInputStream;
import java.util.Properties;
import java.util.TreeSet;
public class ReadProps {
    public static void main(String[] args) throws Exception {
        Properties p = new Properties();
        try (FileInputStream in = new FileInputStream(args[0])) { p.load(in); }
        for (String k : new TreeSet<>(p.stringPropertyNames())) System.out.print(k + "\t" + p.getProperty(k) + "\n");
    }
}
)";

}  // namespace

// Writes a small Java source into a temporary directory, lets the given java run it directly on
// path, and parses the printed lines into a map. The directory must outlive the run, since the
// source is read from there. An unreadable properties file makes the program end with an
// exception, so it gives nullopt just as a failed start does.
std::optional<std::map<std::string, std::string>> javaProperties(const std::string& java, const std::string& path) {
    kxtest::TempDir dir("javaprops");
    const std::string source = dir.path() + "/ReadProps.java";
    kxtest::writeFile(source, kProgram);
    kxtest::RunResult r = kxtest::run({java, source, path});
    if (r.status != 0) return std::nullopt;
    std::map<std::string, std::string> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first tab keeps later tabs in the value; a line without one is dropped.
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

}  // namespace admtest
