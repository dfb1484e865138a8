#pragma once
// The program's own small files (track lists, crates, the karaoke queue, the controller mapping,
// the settings) whose latest change could not be written: each is kept as unsaved with what
// writes it again, retried with the library's autosave, said on the status line until it is
// saved, and asked about before closing (app/shutdown). UI thread.
#include <cstdint>
#include <functional>
#include <string>

#include "base/ui_text.h"

// Writes the file's current state; false with *error (the step or file and the cause) when the
// write failed. Run again on every retry, so it writes what is current then.
using UnsavedFileWriter = std::function<bool(std::wstring* error)>;

// Writes `file` with `write`. When that works any earlier failure of the file ends; when it fails
// the file is kept as unsaved with `write` for the retries, and *error says why. Shows nothing:
// the caller says the failure its own way. `label` names it to the user instead of the file's
// name, where that name means nothing to them (a cache file named by a hash).
bool SaveOrKeepUnsaved(const std::wstring& file, UnsavedFileWriter write, std::wstring* error = nullptr,
                       UiText label = UiText());
// After a write of `file` that failed just now on this thread (LastWriteError still its own): keeps
// it as unsaved with `write` for the retries.
void KeepUnsaved(const std::wstring& file, UnsavedFileWriter write, const std::wstring& error,
                 UiText label = UiText());
// The file needs no more retries (written by other means, or what it held is gone).
void ForgetUnsaved(const std::wstring& file);
// Every file is forgotten (the data folder they were in is gone).
void ForgetAllUnsaved();
// True while any file is kept as unsaved.
bool FilesUnsaved();
// Tries each unsaved file again when its last try is `intervalMs` old.
void RetryUnsavedFiles(uint64_t nowMs, uint64_t intervalMs);
// Tries every unsaved file again now; true when none is left unsaved.
bool SaveUnsavedFilesNow();
// The unsaved files' names (or labels), in the order they failed ("Automix.m3u8, crates.tsv").
UiText UnsavedFileNames();
// Why the latest of them failed, in the user's words ("the disk is full").
UiText UnsavedFilesCause();
