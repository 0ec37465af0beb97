/* Build switches of the UCI library; the stand-in has none to offer. */
#ifndef UCI_CONFIG_H
#define UCI_CONFIG_H

#endif
