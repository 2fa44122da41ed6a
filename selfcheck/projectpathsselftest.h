#pragma once

// "--project-paths-self-test": on settings and folders of its own, checks the documents root,
// the project and template folders, template discovery in the two older template folders
// (without creating them), that a template keeps the cue defaults and outputs but never the API
// token, that a show made from it keeps its routing defaults through save and load, and that the
// favourite template and the recent-project list survive. 0 on success, else the failed step's
// code (292-306).
int projectPathsSelfTest();
