// The keyword list of the suite: one line per keyword, in the order of the
// keyword table, X(CODE, "name", KIND): the constant CF_CODE names the
// keyword's row, "name" is the keyword as written in the configuration
// (case-sensitive) and KIND the CT_ kind of its values.  The CF_ constants,
// their count CF_COUNT and the rows of conf_table are all made from this
// list, so a new keyword is one line here (and its description in
// norvel.conf(5)).
#ifndef NORVEL_CONF_KEYWORDS_H
#define NORVEL_CONF_KEYWORDS_H

#define NV_CONF_KEYWORDS(X) \
  X(ADDRESS, "address", CT_ADDRESS) \
  X(AMIGA_OUTBOUND_DIRECTORY, "amiga_outbound_directory", CT_PATH) \
  X(BINKP_TIMEOUT, "binkp_timeout", CT_NUMBER) \
  X(DAEMON_CIRCLE, "daemon_circle", CT_NUMBER) \
  X(DAEMON_CIRCLE_CRASH, "daemon_circle_crash", CT_NUMBER) \
  X(DAEMON_CIRCLE_DIRECT, "daemon_circle_direct", CT_NUMBER) \
  X(DAEMON_CIRCLE_IMMED, "daemon_circle_immed", CT_NUMBER) \
  X(DAEMON_CIRCLE_MODEM, "daemon_circle_modem", CT_NUMBER) \
  X(DAEMON_CIRCLE_NORMAL, "daemon_circle_normal", CT_NUMBER) \
  X(DAEMON_CIRCLE_RESCAN, "daemon_circle_rescan", CT_NUMBER) \
  X(DAEMON_MAXCLIENTS_MODEM, "daemon_maxclients_modem", CT_NUMBER) \
  X(DAEMON_MAXCLIENTS_TCPIP, "daemon_maxclients_tcpip", CT_NUMBER) \
  X(DAEMON_PID_FILE, "daemon_pid_file", CT_STRING) \
  X(DELAY_FILES_RECV, "delay_files_recv", CT_STRING) \
  X(DELAY_FILES_SEND, "delay_files_send", CT_STRING) \
  X(DISABLE_AKA_MATCHING, "disable_aka_matching", CT_BOOLEAN) \
  X(DOMAIN, "domain", CT_DOMAIN) \
  X(EMSI_FR_TIME, "emsi_FR_time", CT_STRING) \
  X(EMSI_OH_TIME, "emsi_OH_time", CT_STRING) \
  X(EMSI_SLAVE_SENDS_NAK, "emsi_slave_sends_nak", CT_BOOLEAN) \
  X(FILEBOX, "filebox", CT_FILEBOX) \
  X(FILEBOX_DIRECTORY, "filebox_directory", CT_PATH) \
  X(FLAGS, "flags", CT_STRING) \
  X(FLO_TRANSLATE, "flo_translate", CT_TRANSLATE) \
  X(FREQ_ALIAS_LIST, "freq_alias_list", CT_STRING) \
  X(FREQ_DIR_LIST, "freq_dir_list", CT_STRING) \
  X(FREQ_IGNORE_MASKS, "freq_ignore_masks", CT_STRING) \
  X(FREQ_LIMIT_NUMBER, "freq_limit_number", CT_NUMBER) \
  X(FREQ_LIMIT_SIZE, "freq_limit_size", CT_NUMBER) \
  X(FREQ_LIMIT_TIME, "freq_limit_time", CT_NUMBER) \
  X(FREQ_MIN_SPEED, "freq_min_speed", CT_NUMBER) \
  X(FREQ_SRIF_COMMAND, "freq_srif_command", CT_STRING) \
  X(HIDE_OUR_AKA, "hide_our_aka", CT_ADDRESS) \
  X(HISTORY_FILE, "history_file", CT_STRING) \
  X(HYDRA_OPTIONS, "hydra_options", CT_OPTIONS) \
  X(HYDRA_MINCPS_RECV, "hydra_mincps_recv", CT_SPEEDDEP) \
  X(HYDRA_MINCPS_SEND, "hydra_mincps_send", CT_SPEEDDEP) \
  X(HYDRA_TX_WINDOW, "hydra_tx_window", CT_NUMBER) \
  X(HYDRA_RX_WINDOW, "hydra_rx_window", CT_NUMBER) \
  X(INBOUND_DIRECTORY, "inbound_directory", CT_PATH) \
  X(LOCATION, "location", CT_STRING) \
  X(LOG_FILE, "log_file", CT_STRING) \
  X(LOG_FILE_DAEMON, "log_file_daemon", CT_STRING) \
  X(MAX_SPEED, "max_speed", CT_NUMBER) \
  X(MAXTRIES, "maxtries", CT_TRIES) \
  X(MAXTRIES_NODIAL, "maxtries_nodial", CT_TRIES) \
  X(MAXTRIES_NOANSW, "maxtries_noansw", CT_TRIES) \
  X(MAXTRIES_NOCONN, "maxtries_noconn", CT_TRIES) \
  X(MAXTRIES_HSHAKE, "maxtries_hshake", CT_TRIES) \
  X(MAXTRIES_SESSIONS, "maxtries_sessions", CT_TRIES) \
  X(MIN_CPS_RECV, "min_cps_recv", CT_NUMBER) \
  X(MIN_CPS_SEND, "min_cps_send", CT_NUMBER) \
  X(MIN_CPS_TIME, "min_cps_time", CT_NUMBER) \
  X(MIN_FREE_SPACE, "min_free_space", CT_NUMBER) \
  X(MIN_SPEED_IN, "min_speed_in", CT_NUMBER) \
  X(MIN_SPEED_OUT, "min_speed_out", CT_NUMBER) \
  X(MODE_NETMAIL, "mode_netmail", CT_FILEMODE) \
  X(MODE_ARCMAIL, "mode_arcmail", CT_FILEMODE) \
  X(MODE_REQUEST, "mode_request", CT_FILEMODE) \
  X(MODE_TICFILE, "mode_ticfile", CT_FILEMODE) \
  X(MODE_DEFAULT, "mode_default", CT_FILEMODE) \
  X(MODEM_CAN_SEND_BREAK, "modem_can_send_break", CT_BOOLEAN) \
  X(MODEM_DIAL_PREFIX, "modem_dial_prefix", CT_STRING) \
  X(MODEM_DIAL_SUFFIX, "modem_dial_suffix", CT_STRING) \
  X(MODEM_DIAL_RESPONSE, "modem_dial_response", CT_DIALRESP) \
  X(MODEM_HANGUP_COMMAND, "modem_hangup_command", CT_STRING) \
  X(MODEM_PORT, "modem_port", CT_MODEMPORT) \
  X(MODEM_RESET_COMMAND, "modem_reset_command", CT_STRING) \
  X(MODEM_STAT_COMMAND, "modem_stat_command", CT_STRING) \
  X(NODELIST, "nodelist", CT_NODELIST) \
  X(NODELIST_DIRECTORY, "nodelist_directory", CT_PATH) \
  X(NODIAL_FLAG, "nodial_flag", CT_STRING) \
  X(OVERRIDE, "override", CT_OVERRIDE) \
  X(OPTIONS, "options", CT_OPTIONS) \
  X(OUTBOUND_DIRECTORY, "outbound_directory", CT_PATH) \
  X(PASSWORD, "password", CT_PASSWORD) \
  X(PHONE, "phone", CT_STRING) \
  X(PHONE_TRANSLATE, "phone_translate", CT_TRANSLATE) \
  X(RECODE_FILE_IN, "recode_file_in", CT_STRING) \
  X(RECODE_FILE_OUT, "recode_file_out", CT_STRING) \
  X(RECODE_INTRO_IN, "recode_intro_in", CT_STRING) \
  X(RECV_BUFFER_SIZE, "recv_buffer_size", CT_NUMBER) \
  X(RESCAN_DELAY, "rescan_delay", CT_NUMBER) \
  X(RUN_AFTER_HANDSHAKE, "run_after_handshake", CT_STRING) \
  X(RUN_AFTER_SESSION, "run_after_session", CT_STRING) \
  X(SESSION_LIMIT_IN, "session_limit_in", CT_NUMBER) \
  X(SESSION_LIMIT_OUT, "session_limit_out", CT_NUMBER) \
  X(SKIP_FILES_RECV, "skip_files_recv", CT_STRING) \
  X(STATUS_DIRECTORY, "status_directory", CT_PATH) \
  X(SYSTEM_NAME, "system_name", CT_STRING) \
  X(SYSOP_NAME, "sysop_name", CT_STRING) \
  X(UUCP_LOCK_DIRECTORY, "uucp_lock_directory", CT_PATH) \
  X(WAIT_CARRIER_IN, "wait_carrier_in", CT_NUMBER) \
  X(WAIT_CARRIER_OUT, "wait_carrier_out", CT_NUMBER) \
  X(ZMODEM_MINCPS_RECV, "zmodem_mincps_recv", CT_SPEEDDEP) \
  X(ZMODEM_MINCPS_SEND, "zmodem_mincps_send", CT_SPEEDDEP) \
  X(ZMODEM_SEND_DUMMY_PKT, "zmodem_send_dummy_pkt", CT_BOOLEAN) \
  X(ZMODEM_SKIP_BY_POS, "zmodem_skip_by_pos", CT_BOOLEAN) \
  X(ZMODEM_START_BLOCK_SIZE, "zmodem_start_block_size", CT_NUMBER) \
  X(ZMODEM_TX_WINDOW, "zmodem_tx_window", CT_NUMBER) \
  X(DEBUG_FILE, "debug_file", CT_STRING) \
  X(DEBUG_LEVEL, "debug_level", CT_DEBUGLEVEL)

#endif  // NORVEL_CONF_KEYWORDS_H
