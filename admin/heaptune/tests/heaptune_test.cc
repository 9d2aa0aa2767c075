// heaptune as a real CGI process on fresh server roots: jvm12.conf is
// compared byte for byte with hand-written goldens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"
#include "unwritable.h"

namespace {

using admtest::CgiResponse;
using admtest::Fields;
using admtest::contains;

// Six settings are active here, each with a value other than the commented default the page writes
// for a left-out field. Class GC, verbose mode, the compiler and debugging have no line, which is
// why their selectors stand on "Default" in baseForm.
const char* const kBase =
    "[JVMConfig]\n"
    "jvm.minHeapSize=1000\n"
    "jvm.maxHeapSize=2000\n"
    "jvm.classpath=/old\n"
    "jvm.option=-Dold=1\n"
    "jvm.profiler=prof\n"
    "OPTITDIR=/opt/old\n";

// The form as the page shows kBase: text fields with their values,
// selectors on "Default".
Fields baseForm() {
    // The order matters to the tests that change a field by its index: form[0] is minHeapSize,
    // form[6] is classpath and form[7] is option. A field inserted before one of these would
    // silently redirect those edits.
    return {{"minHeapSize", "1000"}, {"maxHeapSize", "2000"}, {"enableClassGC", "Default"},
            {"verboseMode", "Default"}, {"jitCompiler", "Default"}, {"enableDebug", "Default"},
            {"classpath", "/old"},     {"option", "-Dold=1"},  {"profiler", "prof"},
            {"OPTITDIR", "/opt/old"}};
}

// gtest builds a new fixture object for each test, so page_ and its jvm12.conf are not shared
// between tests. Inside one test the file carries over from post to post, so the table loops set
// it again on each pass.
class HeapTune : public ::testing::Test {
protected:
    std::string conf() const { return page_.readConfig("jvm12.conf"); }
    void setConf(const std::string& text) { page_.writeConfig("jvm12.conf", text); }
    CgiResponse view() { return page_.request("GET"); }
    CgiResponse post(const Fields& f) { return page_.post(f); }
    admtest::InstancePage page_{"heaptune"};
};

// Each row changes or drops one field of the form that matches kBase, so any difference in the
// file comes from that field alone. The rows separate three outcomes: an active line, a line
// commented with '#', and no line at all.
TEST_F(HeapTune, SettingTableGivesActiveCommentedOrNoLines) {
    struct Case {
        const char* field;
        const char* value;  // nullptr: the field is left out
        bool modified;
        std::vector<std::string> present;  // whole lines
        std::vector<std::string> absent;   // texts no line may hold
    };
    // A text that begins with a line break matches an active line only: "\njvm.verboseMode" cannot
    // match "#jvm.verboseMode", because the '#' stands between the break and the key. A present
    // text without the break also matches a commented line, so those rows rule out the '#' form
    // under absent. The row for minHeapSize "Default" forbids the bare key and so excludes both
    // forms, while a left-out minHeapSize must give the commented 1048576.
    const Case cases[] = {
        {"enableClassGC", "Yes", true, {"jvm.enableClassGC=1\n"}, {"#jvm.enableClassGC"}},
        {"enableClassGC", "No", true, {"#jvm.enableClassGC=0\n"}, {"\njvm.enableClassGC"}},
        {"enableClassGC", "Default", false, {}, {}},
        {"verboseMode", "Yes", true, {"jvm.verboseMode=1\n"}, {"#jvm.verboseMode"}},
        {"verboseMode", "No", true, {"#jvm.verboseMode=1\n"}, {"\njvm.verboseMode"}},
        {"verboseMode", "Default", false, {}, {}},
        {"jitCompiler", "Yes", true, {"#java.compiler=NONE\n"}, {"\njava.compiler"}},
        {"jitCompiler", "No", true, {"\njava.compiler=NONE\n"}, {"#java.compiler"}},
        {"jitCompiler", "Default", false, {}, {}},
        {"enableDebug", "Yes", true,
         {"\njvm.enableDebug=1\n", "\njava.compiler=NONE\n", "\njvm.option=-Xrs\n", "\njvm.option=-Xnoagent\n"}, {}},
        {"enableDebug", "No", true,
         {"#jvm.enableDebug=1\n", "#java.compiler=NONE\n", "#jvm.option=-Xrs\n", "#jvm.option=-Xnoagent\n"},
         {"\njvm.enableDebug", "\njava.compiler", "\njvm.option=-X"}},
        {"enableDebug", "Default", false, {}, {}},
        {"minHeapSize", "4096", true, {"\njvm.minHeapSize=4096\n"}, {"1000"}},
        {"minHeapSize", "Default", true, {}, {"jvm.minHeapSize"}},
        {"minHeapSize", nullptr, true, {"#jvm.minHeapSize=1048576\n"}, {"\njvm.minHeapSize"}},
        {"maxHeapSize", nullptr, true, {"#jvm.maxHeapSize=16777216\n"}, {"\njvm.maxHeapSize"}},
        {"classpath", "/new:/lib", true, {"\njvm.classpath=/new:/lib\n"}, {"jvm.classpath=/old"}},
        {"classpath", "Default", true, {}, {"jvm.classpath"}},
        {"classpath", nullptr, true, {"#jvm.classpath=.\n"}, {"\njvm.classpath"}},
        {"option", nullptr, true, {"#jvm.option=Default\n"}, {"-Dold"}},
        {"option", "Default", true, {}, {"\njvm.option", "Default"}},
        {"profiler", nullptr, true, {"#jvm.profiler=optimizeit\n"}, {"\njvm.profiler"}},
        {"OPTITDIR", nullptr, true, {"#OPTITDIR=D:/App/IntuitiveSystems/OptimizeIt30\n"}, {"\nOPTITDIR"}},
        {"OPTITDIR", "/opt/new", true, {"\nOPTITDIR=/opt/new\n"}, {"/opt/old"}},
    };
    for (const Case& c : cases) {
        // The null test is needed because adding a null char pointer to a std::string is
        // undefined.
        SCOPED_TRACE(std::string(c.field) + "=" + (c.value ? c.value : "(absent)"));
        setConf(kBase);
        Fields form;
        // Copies the form in its order and replaces or drops the row's field. A row with nullptr
        // posts nine fields instead of ten, which is a different input from an empty value.
        for (const auto& f : baseForm()) {
            if (f.first != c.field)
                form.push_back(f);
            else if (c.value)
                form.push_back({f.first, c.value});
        }
        CgiResponse r = post(form);
        // "Default" for a setting that has no line in kBase is no change, so the page must answer
        // with error 8 and leave the file byte for byte. The checks after this block expect a
        // save, hence the continue.
        if (!c.modified) {
            EXPECT_EQ(r.result(), "error 8") << r.body;
            EXPECT_TRUE(contains(r.body, "The page was not modified."));
            EXPECT_EQ(conf(), kBase);
            continue;
        }
        // An ASSERT leaves the whole test, not just this row: after a refused save the file still
        // holds kBase and the line checks would only add noise.
        ASSERT_EQ(r.result(), "success") << r.body;
        EXPECT_TRUE(contains(r.body, "JVM config successfully modified"));
        const std::string text = conf();
        for (const auto& line : c.present) EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
        for (const auto& part : c.absent) EXPECT_FALSE(contains(text, part)) << part << "\n" << text;
    }
}

// The posts hold one or two fields over a file with nothing but its tag. The other settings
// therefore take their commented defaults, and the complete file can be compared, including the
// order of its lines.
TEST_F(HeapTune, CompilerAndDebugRules) {
    struct Case {
        const char *debug, *jit;  // jit nullptr: the field is left out
        std::string expected;     // the file after the save of an otherwise empty form
    };
    // These are the lines before and after the compiler and debug block. They are the same in all
    // rows, because none of their fields is posted.
    const std::string head = "[JVMConfig]\n#jvm.minHeapSize=1048576\n#jvm.maxHeapSize=16777216\n"
                             "#jvm.enableClassGC=0\n#jvm.verboseMode=1\n";
    const std::string tail = "#jvm.classpath=.\n#jvm.option=Default\n#jvm.profiler=optimizeit\n"
                             "#OPTITDIR=D:/App/IntuitiveSystems/OptimizeIt30\n";
    // java.compiler=NONE reads backwards: the active line switches the compiler off, the commented
    // one leaves it on. So "Yes" for jitCompiler gives "#java.compiler=NONE" and "No" gives the
    // line without '#'.
    const Case cases[] = {
        // Debugging with the compiler asked for: no debug line, options active.
        {"Yes", "Yes", head + "#java.compiler=NONE\njvm.option=-Xrs\njvm.option=-Xnoagent\n" + tail},
        // Debugging with the compiler left at Default: it ends switched off.
        {"Yes", "Default",
         head + "java.compiler=NONE\njvm.enableDebug=1\njvm.option=-Xrs\njvm.option=-Xnoagent\n" + tail},
        // Not debugging, compiler Default: it ends on (commented).
        {"No", "Default",
         head + "#java.compiler=NONE\n#jvm.enableDebug=1\n#jvm.option=-Xrs\n#jvm.option=-Xnoagent\n" + tail},
        // An explicit No stays off.
        {"No", "No", head + "java.compiler=NONE\n#jvm.enableDebug=1\n#jvm.option=-Xrs\n#jvm.option=-Xnoagent\n" + tail},
        // No compiler field at all: the line stays as setting 4 wrote it.
        {"No", nullptr,
         head + "java.compiler=NONE\n#jvm.enableDebug=1\n#jvm.option=-Xrs\n#jvm.option=-Xnoagent\n" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.debug) + "/" + (c.jit ? c.jit : "(absent)"));
        // Without this reset a row would start from the lines the row before it saved, and its
        // result would depend on the order of the table.
        setConf("[JVMConfig]\n");
        Fields form = {{"enableDebug", c.debug}};
        if (c.jit) form.push_back({"jitCompiler", c.jit});
        ASSERT_EQ(post(form).result(), "success");
        EXPECT_EQ(conf(), c.expected);
    }
}

// "No" is stored as a commented line, and a commented line is read as no setting. The choice
// therefore comes back as "Default", and the test fixes this as the expected behaviour.
TEST_F(HeapTune, ClassGcNoIsShownAsDefaultAfterwards) {
    setConf("[JVMConfig]\njvm.enableClassGC=1\n");
    EXPECT_TRUE(contains(view().body, "<SELECT NAME=enableClassGC>\n<OPTION SELECTED>\nYes\n"));
    Fields form = {{"enableClassGC", "No"}};
    ASSERT_EQ(post(form).result(), "success");
    EXPECT_TRUE(contains(conf(), "\n#jvm.enableClassGC=0\n"));
    // The full selector is compared, so the check also proves that neither "Yes" nor "No" still
    // carries SELECTED.
    EXPECT_TRUE(contains(view().body,
                         "<SELECT NAME=enableClassGC>\n<OPTION>\nYes\n<OPTION>\nNo\n<OPTION SELECTED>\nDefault\n"
                         "</SELECT><BR>\n"));
}

// The page joins several jvm.option lines with commas into one text field. Posting that joined
// text back must compare equal to the two lines, or opening and saving the page would count as a
// change.
TEST_F(HeapTune, TwoOptionLinesShowJoinedAndAnUnchangedSaveWritesNothing) {
    const std::string text = "[JVMConfig]\njvm.option=-Da=1\n# note\njvm.option=-Db=2\n";
    setConf(text);
    CgiResponse r = view();
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.body, "<INPUT TYPE=\"text\" NAME=\"option\" VALUE=\"-Da=1,-Db=2\" size=50>")) << r.body;
    EXPECT_TRUE(contains(r.body, "NAME=\"minHeapSize\" VALUE=\"Default\" size=10>"));
    // A rewrite with identical bytes would pass the text comparison below, so the file's stamp is
    // taken before the post and compared as well.
    const admtest::FileStamp before = admtest::stampOf(page_.configPath("jvm12.conf"));
    // The fields are taken from the page just shown, so the post repeats its values instead of a
    // list kept by hand.
    r = post(admtest::formFields(r.body));
    EXPECT_EQ(r.result(), "error 8") << r.body;
    EXPECT_TRUE(contains(r.body, "The page was not modified."));
    EXPECT_EQ(conf(), text);
    EXPECT_TRUE(admtest::stampOf(page_.configPath("jvm12.conf")) == before);
}

TEST_F(HeapTune, LinesOfOtherKeysMoveToTheEndAndLinesWithoutPairsGo) {
    // The input mixes the kinds of line a save must sort out. The comment above the tag stays,
    // "just text" and the blank line go, and the old commented maximum gives way to the active
    // 2000. The spaced "  jvm.profiler = prof" is read as the value prof, and other.key keeps its
    // value "a=b" with the second '='.
    setConf("# JVM settings\n[JVMConfig]\nother.key=a=b\njvm.minHeapSize=1000\njust text\n\n"
            "  jvm.profiler = prof\n#jvm.maxHeapSize=16777216\n");
    Fields form = baseForm();
    form[0].second = "2097152";
    ASSERT_EQ(post(form).result(), "success");
    // The order of the lines is part of the golden. Here the maximum stands before the minimum,
    // while CompilerAndDebugRules expects the two commented lines the other way round.
    EXPECT_EQ(conf(),
              "# JVM settings\n[JVMConfig]\njvm.maxHeapSize=2000\njvm.minHeapSize=2097152\n"
              "#jvm.enableClassGC=0\n#jvm.verboseMode=1\n#java.compiler=NONE\n#jvm.enableDebug=1\n"
              "#jvm.option=-Xrs\n#jvm.option=-Xnoagent\njvm.classpath=/old\njvm.option=-Dold=1\n"
              "jvm.profiler=prof\nOPTITDIR=/opt/old\nother.key=a=b\n");
    // The log holds settings whose value changed: the minimum went from 1000 to 2097152, and the
    // maximum had no active line before. The profiler was prof already, only written with spaces,
    // so it must not appear.
    EXPECT_TRUE(contains(page_.changeLog(), "jvm12.conf: Minimum Heap Size set to 2097152.\n")) << page_.changeLog();
    EXPECT_TRUE(contains(page_.changeLog(), "jvm12.conf: Maximum Heap Size set to 2000.\n"));
    EXPECT_FALSE(contains(page_.changeLog(), "Profiler"));
}

TEST_F(HeapTune, ManyLinesOfOtherKeysAllMoveToTheEndInOrder) {
    std::string others;
    for (int i = 0; i < 45; ++i) others += "x.key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    setConf("[JVMConfig]\n" + others + "jvm.minHeapSize=1\n");
    ASSERT_EQ(post({{"minHeapSize", "2"}}).result(), "success");
    const std::string text = conf();
    // Guards the subtraction below: with a shorter file the unsigned difference would wrap to a
    // huge position and substr would throw instead of reporting a failed check.
    ASSERT_GE(text.size(), others.size());
    // The tail of the file, exactly as long as the 45 lines, must equal them from x.key0 to
    // x.key44. A lost, doubled or reordered line shifts or changes that tail.
    EXPECT_EQ(text.substr(text.size() - others.size()), others) << text;
}

// Removing a key that is not there is no change. An empty profiler is handled like a left-out
// field and gives the commented default, which is not logged either.
TEST_F(HeapTune, DefaultOverAMissingKeyLogsNothing) {
    setConf("[JVMConfig]\njvm.minHeapSize=1\n");
    ASSERT_EQ(post({{"minHeapSize", "2"}, {"classpath", "Default"}, {"profiler", ""}}).result(), "success");
    const std::string log = page_.changeLog();
    EXPECT_TRUE(contains(log, "jvm12.conf: Minimum Heap Size set to 2.\n")) << log;
    // Log lines end in a line break, so one break means that the heap size is the single entry.
    EXPECT_EQ(admtest::occurrences(log, "\n"), 1u) << log;
    EXPECT_FALSE(contains(conf(), "jvm.classpath"));
    EXPECT_TRUE(contains(conf(), "\n#jvm.profiler=optimizeit\n"));
}

TEST_F(HeapTune, OpenAndFormatErrors) {
    // The file has a valid pair but no [JVMConfig] tag. Both methods must refuse it, and the POST
    // must not add the tag or save its 5.
    setConf("jvm.minHeapSize=1\n");
    for (const char* method : {"GET", "POST"}) {
        CgiResponse r = page_.request(method, {{"minHeapSize", "5"}});
        EXPECT_EQ(r.result(), "error 0") << method << r.body;
        EXPECT_TRUE(contains(r.body, "Invalid Format: [JVMConfig] tag not found"));
        EXPECT_TRUE(contains(r.body, "jvm12.conf"));
    }
    EXPECT_EQ(conf(), "jvm.minHeapSize=1\n");
    ::unlink(page_.configPath("jvm12.conf").c_str());
    CgiResponse r = view();
    EXPECT_EQ(r.result(), "error 0");
    EXPECT_TRUE(contains(r.body, "Open Failed"));
    // Viewing the page must not create the missing file as a side effect.
    EXPECT_FALSE(kxtest::fileExists(page_.configPath("jvm12.conf")));
}

// Run as nobody, a save never replaces a jvm12.conf it may not write: the
// write error, and the file (a link and its target) as it was.
TEST_F(HeapTune, AFailingWriteGivesAnErrorPageAndKeepsTheFile) {
    // Root may write files whatever their mode bits say, so the failure only shows under another
    // user, and only root can switch to one.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the page as nobody";
    for (const auto& c : admtest::unwritableCases()) {
        SCOPED_TRACE(c.what);
        admtest::makeUnwritable(page_, "jvm12.conf", kBase, c.way);
        Fields form = baseForm();
        form[0].second = "4096";
        CgiResponse r = admtest::runAsNobody(page_, "POST", form);
        EXPECT_EQ(r.result(), "error 0") << r.out << r.err;
        EXPECT_TRUE(contains(r.body, "Write failed"));
        // The helper returns its findings as text: empty means that nothing was wrong, and
        // anything else is printed by the failed comparison.
        EXPECT_EQ(admtest::unwritableProblems(page_, "jvm12.conf", kBase, c.way), "");
        EXPECT_EQ(page_.changeLog(), "") << "a save that never reached the disk logs nothing";
    }
}

// One posted field is one line: a value holding a line break or another
// control byte is refused before jvm12.conf or the change log changes; a
// hand-edited CRLF file still saves, its carried lines byte for byte.
TEST_F(HeapTune, ValuesThatBreakTheirLineAreRefused) {
    setConf(kBase);
    // Only the six text fields are listed; the selectors are left out of this check.
    EXPECT_EQ(admtest::lineBreakProblems(page_, baseForm(),
                                         {"minHeapSize", "maxHeapSize", "classpath", "option", "profiler", "OPTITDIR"},
                                         {"jvm12.conf"}),
              "");
    // The saved setting is written with a plain LF, while the carried x.key line keeps its CR LF,
    // so the file ends up with both kinds of line end.
    setConf("[JVMConfig]\r\njvm.minHeapSize=1000\r\nx.key=1\r\n");
    Fields form = {{"minHeapSize", "2000"}};
    ASSERT_EQ(post(form).result(), "success");
    EXPECT_TRUE(contains(conf(), "\njvm.minHeapSize=2000\n")) << conf();
    EXPECT_TRUE(contains(conf(), "\nx.key=1\r\n")) << conf();
}

// The active option lines of a jvm12.conf, and one key's value.
std::vector<std::string> activeValues(const std::string& text, const std::string& key) {
    // A line counts when the key starts in its first column and '=' follows at once.
    // "#jvm.option=-Xrs" is therefore skipped, and "jvm.option=-Dkx.one=1" gives "-Dkx.one=1",
    // since only the first '=' belongs to the pair.
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) out.push_back(line.substr(key.size() + 1));
    return out;
}

// Runs java with the file's options and heap sizes and -version.
int startJvm(const std::string& text) {
    // Each option is an argument of its own, so commas inside it stay as they are. The heap values
    // carry no unit and are bytes to java: 16777216 is 16 MB. With -version java starts up, prints
    // and exits, and an option it rejects gives a status other than 0.
    std::vector<std::string> argv = {KX_JAVA};
    for (const auto& o : activeValues(text, "jvm.option")) argv.push_back(o);
    for (const auto& v : activeValues(text, "jvm.minHeapSize")) argv.push_back("-Xms" + v);
    for (const auto& v : activeValues(text, "jvm.maxHeapSize")) argv.push_back("-Xmx" + v);
    argv.push_back("-version");
    return kxtest::run(argv).status;
}

TEST_F(HeapTune, ARealJvmStartsWithTheSavedOptions) {
    // This option holds commas itself, which are also the separators of the option field.
    // suspend=n keeps java from waiting for a debugger, and port 0 lets the system choose a free
    // one.
    const std::string jdwp = "-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=127.0.0.1:0";
    setConf("[JVMConfig]\n");
    Fields form = {{"minHeapSize", "16777216"}, {"maxHeapSize", "67108864"},
                   {"option", "-Dkx.one=1,," + jdwp + ",-Dkx.two=a,b"}};
    ASSERT_EQ(post(form).result(), "success");
    std::string text = conf();
    // The doubled comma must not leave an empty option. The commas before "server=y" and before
    // "b" belong to values and stay, while the ones before a '-' separate options, so the field
    // gives three lines.
    EXPECT_EQ(activeValues(text, "jvm.option"), (std::vector<std::string>{"-Dkx.one=1", jdwp, "-Dkx.two=a,b"}))
        << text;
    EXPECT_EQ(startJvm(text), 0) << text;

    // A later save of an unrelated field, as the browser posts the shown form.
    Fields shown = admtest::formFields(view().body);
    // The option field is posted back in its joined form, so the debugger option must survive
    // joining and splitting once more although only the profiler changes.
    for (auto& f : shown)
        if (f.first == "profiler") f.second = "jprof";
    ASSERT_EQ(post(shown).result(), "success");
    const std::string after = conf();
    EXPECT_TRUE(contains(after, "\njvm.option=" + jdwp + "\n")) << after;
    EXPECT_EQ(startJvm(after), 0);

    // Debugging on and off again: the debug options end commented, are not
    // shown in the option field and are not written back active.
    for (const char* debug : {"Yes", "No"}) {
        // The form is read again on each pass, so that the "No" post carries what the page shows
        // after the "Yes" was saved.
        shown = admtest::formFields(view().body);
        for (auto& f : shown)
            if (f.first == "enableDebug") f.second = debug;
        ASSERT_EQ(post(shown).result(), "success") << debug;
    }
    text = conf();
    EXPECT_TRUE(contains(text, "#jvm.option=-Xrs\n")) << text;
    EXPECT_TRUE(contains(text, "#jvm.option=-Xnoagent\n"));
    EXPECT_FALSE(contains(text, "\njvm.option=-Xrs"));
    EXPECT_FALSE(contains(text, "\njvm.option=-Xnoagent"));
    EXPECT_FALSE(contains(view().body, "-Xrs"));
    EXPECT_EQ(startJvm(text), 0) << text;
}

TEST_F(HeapTune, HostileBodiesEndWithAResultPage) {
    setConf(kBase);
    EXPECT_EQ(admtest::hostileReplayProblems(page_, {"minHeapSize", "option", "enableDebug", "jitCompiler"}), "");
    // Values are never cut: an overlong value is written whole.
    setConf(kBase);
    const std::string longPath(5000, 'p');
    Fields form = baseForm();
    form[6].second = longPath;
    // The value is split at the comma before -Dz, so the long option and the short one must arrive
    // as two complete lines.
    form[7].second = "-D" + longPath + ",-Dz=1";
    ASSERT_EQ(post(form).result(), "success");
    EXPECT_TRUE(contains(conf(), "\njvm.classpath=" + longPath + "\n"));
    EXPECT_TRUE(contains(conf(), "\njvm.option=-D" + longPath + "\njvm.option=-Dz=1\n"));
}

}  // namespace
