# The weekly nodelist cycle of norvel, daily at 04:30: nvdiff applies the
# difference files that arrived, nvindex compiles the new list, and lists
# older than 42 days go.  Remove the '#' to turn it on, or enable the
# systemd timer instead (systemctl enable --now nvweekly.timer), not both;
# README.Debian says how to run it as a FidoNet user.
#30 4 * * * root /usr/sbin/nvweekly /var/spool/fido/nodelist 42
