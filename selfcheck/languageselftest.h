#pragma once

// "--language-self-test": runs once in German and once in English, forced through the
// application property "testLanguage" so the language setting is never changed. In each it
// checks a catalog translation, the clip inspector of a real main window (end action, level
// spin box and fader linked both ways, the master level untouched), the DMX marker editor and
// the output editor as an operator answers them, and a project template written and read back.
// 0 on success, else the failed step's code (180-187, 249-256).
int languageSelfTest();
