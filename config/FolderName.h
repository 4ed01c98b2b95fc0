#pragma once

#include <QString>

// The verdict on a typed product folder name and, when it is refused, the sentence that tells
// the user why.
struct FolderNameVerdict
{
    bool valid = false;
    QString message;
};

// Whether a typed text can serve as the product folder's name: one plain folder name, not "."
// or "..", without separators or characters this platform cannot use in a file name.
FolderNameVerdict ValidateFolderName(const QString& name);
