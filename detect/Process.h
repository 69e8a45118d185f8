#pragma once

#include <string>
#include <vector>

// A child process's command: the program and its arguments, never a shell
// string. Arguments that name files are shown in double quotes.
struct Command {
    struct Arg {
        std::string text;
        bool isPath = false;
    };
    std::string program;
    std::vector<Arg> args;

    Command& arg(std::string text) { args.push_back({std::move(text), false}); return *this; }
    Command& path(std::string text) { args.push_back({std::move(text), true}); return *this; }
    // Several plain arguments from one blank-separated text ("-t raw -r 48000").
    Command& words(const std::string& text);

    // The command as status lines quote it: program, then each argument after
    // one blank, paths in double quotes.
    std::string display() const;
};

struct ProcessResult {
    bool started = false;      // false: the program could not be run at all
    bool exited = false;       // true: ended by exit(), not by a signal
    int exitStatus = -1;
    int signal = 0;
    std::string errorText;     // what the child wrote to stderr (trimmed)

    bool ok() const { return started && exited && exitStatus == 0; }
    // A one-line description of a failure, for status lines.
    std::string failureText() const;
};

// Runs the command as a child process in `folder` (argument vector, no shell),
// waits for it and collects its standard error.
ProcessResult RunProcess(const Command& command, const std::string& folder);
