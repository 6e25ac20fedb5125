// Drawing through the Debian tools (gnuplot, Graphviz dot): a program run without a shell,
// its script fed on standard input, its picture collected and only then written to the
// user's file, so a failed drawing leaves that file as it was.
#pragma once

#include <string>
#include <vector>

namespace halsim {

// A program halsim draws with: its usual name, the environment variable that may name
// another (a path or a name on PATH), and the Debian package that ships it.
struct DrawingTool {
    const char* program;
    const char* variable;
    const char* package;
};

inline constexpr DrawingTool kGnuplot{"gnuplot", "HALSIM_GNUPLOT", "gnuplot-nox"};
inline constexpr DrawingTool kDot{"dot", "HALSIM_DOT", "graphviz"};

// Runs the tool with `args` (no shell), `input` on its standard input, and gives what it
// wrote on standard output: a picture of `format` ("svg" or "png").  Throws InputError (exit
// 2) when the tool is not installed and BlockError when it fails (its last line of standard
// error) or writes something else.
std::string runDrawingTool(const DrawingTool& tool, const std::vector<std::string>& args, const std::string& input,
                           const std::string& format);

// Throws the same InputError as runDrawingTool when the tool is not installed, so a long run
// that ends in a drawing can refuse before it starts.
void requireDrawingTool(const DrawingTool& tool);

// A file of our own in the temporary directory ($TMPDIR when it is an absolute path, else
// /tmp), removed when this goes, or when a stop signal ends the program (StopSignals).
class TempFile {
public:
    explicit TempFile(const char* stem);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // Writes all of `text`; throws on a failed write.
    void write(const std::string& text);

private:
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
};

// The lower-case extension of a path ("svg"), empty when it has none.
std::string extensionOf(const std::string& path);

}  // namespace halsim
