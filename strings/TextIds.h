#pragma once

// Ids of the installer's own texts in the text table.
enum TextId : int {
    TextNext = 3,
    TextClose = 10,
    TextOk = 259,
    TextPrevious = 404,
    TextProfiles = 728,
    TextUninstall = 730,
    TextFinalize = 731,
    TextSelectDirectory = 732,
    TextUsbDrivers = 733,
    TextManuals = 734,
    TextEnterPassword = 735,
    TextInvalidPassword = 736,
    TextSuccessful = 737,
    TextFailed = 738,
    TextDownloading = 739,
    TextUncompress = 740,
    TextDefault = 758,
    TextCustom = 759,
};
