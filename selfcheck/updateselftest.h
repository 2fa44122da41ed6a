#pragma once

// --update-self-test: the update feed's parser and link trust rule, and the offer dialog driven
// through each of its buttons in both languages with an opener that only records what it was
// asked to open. No network. 401: the sample feed's relative installer link was not resolved
// on the feed's host; 402: a link that breaks the trust rule was accepted; 403: a button was
// missing or the opener got another link than the button stands for. 0 when all pass.
int updateSelfTest();
