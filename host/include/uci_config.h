/* Build settings of the host UCI library: where configuration packages and
 * saved changes live by default. */
#ifndef UCI_CONFIG_H
#define UCI_CONFIG_H

#ifdef STATIOND_ROOT
#define UCI_CONFDIR STATIOND_ROOT "/etc/config"
#define UCI_SAVEDIR STATIOND_ROOT "/tmp/.uci"
#else
#define UCI_CONFDIR "/etc/config"
#define UCI_SAVEDIR "/tmp/.uci"
#endif

#endif
