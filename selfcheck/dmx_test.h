#pragma once

// "--dmx-self-test": the DMX packet codec (one sACN and one Art-Net pass, four packets that
// must be refused) and the marker mixer in three timed scenarios, without network traffic;
// then the external-control dialog twice. 0 on success, else the failed step's code
// (120-140). Opens no socket and creates no DMX or MIDI runtime.
int dmxSelfTest();
