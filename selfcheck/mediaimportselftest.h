#pragma once

// "--media-import-self-test": drives the media import dialog three times on two 4-byte ".wav"
// files in a temporary folder: two files selected and opened, one full path typed into the
// file-name field and confirmed with Return, and a dialog cancelled, which delivers nothing.
// With "--capture-media-import" among the application's arguments the first dialog is saved as
// media-import-check.png in the working folder. 0 on success, else the failed step's code
// (375-381); nothing is printed.
int mediaImportSelfTest();
