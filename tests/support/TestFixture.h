#pragma once

class QString;
class QTemporaryDir;

// Set-up shared by the test cases.

// Loads the installer's resources and text table, as the program does at start.
void LoadResourcesAndTexts();
// For tests of windows: loads the installer's resources, and passes every message on to the
// previous handler but the offscreen platform's note about size hints, which it gives for every
// top-level window and which tells nothing in a test.
void InitWindowTests();
// The shared state reset and the brand with the id brandId selected.
void ResetToBrand(const QString& brandId);
// A fresh start for one test: the shared state reset, the brand at brandIndex selected, and
// work replaced by a new empty temporary folder that becomes the current folder. False when
// the folder cannot be made.
bool StartWithFreshState(QTemporaryDir*& work, int brandIndex);
// Whether the test function runs as a ctest entry of its own, so that its test's own entry
// skips it: the environment variable SETUP_TESTS_RUN_APART names it.
bool RunsApart(const char* function);
