create table users (
  userid varchar(64) default null,
  loginname varchar(64) default null,
  password varchar(64) default null,
  type varchar(32) default null,
  onlines int default 0,
  checked varchar(4) collate gb2312_nopad_bin default null,
  gpid int default 0,
  key users_loginname (loginname),
  key users_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table batusers (
  loginname varchar(64) default null,
  password varchar(64) default null,
  active varchar(4) collate gb2312_nopad_bin default null,
  key batusers_loginname (loginname)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table login (
  ipaddr varchar(255) default null,
  userid varchar(64) default null,
  type varchar(32) default null,
  remaintime int default 0,
  remaindata int default 0,
  processed varchar(4) collate gb2312_nopad_bin default null,
  logintime varchar(19) default null,
  maskword varchar(64) default null,
  mac varchar(32) default null,
  key login_userid (userid),
  key login_ipaddr (ipaddr)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table logout (
  ipaddr varchar(255) default null,
  flag int default null,
  key logout_ipaddr (ipaddr)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table contact (
  ipaddr varchar(255) default null,
  key contact_ipaddr (ipaddr)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table addusertime (
  userid varchar(64) default null,
  addtime int default 0,
  adddata int default 0,
  key addusertime_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table refresh (
  flag int default 0
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table history (
  ipaddr varchar(255) default null,
  userid varchar(64) default null,
  type varchar(32) default null,
  starttime varchar(19) default null,
  endtime varchar(19) default null,
  usetime int unsigned default 0,
  datalength int unsigned default 0,
  facttime int unsigned default 0,
  factdata int unsigned default 0,
  discount int unsigned default 100,
  flag varchar(4) default '0',
  mac varchar(32) default null,
  sessionkey varchar(32) character set ascii collate ascii_bin invisible default null,
  key history_ipaddr_starttime (ipaddr, starttime),
  unique key history_sessionkey (sessionkey)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table specialtime (
  starttime1 int default 0,
  starttime2 int default 0,
  timelength int default 0,
  discount int default 100,
  flag varchar(4) default null
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table useracl1 (
  userid varchar(64) default null,
  mode varchar(4) default null,
  icmp varchar(4) default null,
  udp varchar(4) default null,
  igmp varchar(4) default null,
  qq varchar(4) default null,
  msn varchar(4) default null,
  yahoo varchar(4) default null,
  bt varchar(4) default null,
  emule varchar(4) default null,
  ftp varchar(4) default null,
  flashget varchar(4) default null,
  proxy varchar(4) default null,
  socks varchar(4) default null,
  key useracl1_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table useracl2 (
  userid varchar(64) default null,
  site varchar(255) default null,
  flag varchar(4) default null,
  key useracl2_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table useracl3 (
  userid varchar(64) default null,
  port int default 0,
  key useracl3_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table userband (
  loginname varchar(64) default null,
  banddown int default 0,
  bandup int default 0,
  key userband_loginname (loginname)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table bandlist (
  bandid int default 0,
  bandwidth int default 0
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table userlog (
  rid int unsigned default null,
  userid varchar(64) default null,
  starttime varchar(19) default null,
  endtime varchar(19) default null,
  userip varchar(255) default null,
  site mediumtext default null,
  port varchar(16) default null,
  protocol varchar(16) default null,
  unique key userlog_rid (rid),
  key userlog_starttime (starttime)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table freemac (
  mac varchar(32) default null,
  name varchar(64) default null
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table forbidmac (
  mac varchar(32) default null,
  name varchar(64) default null
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table freeip (
  ipaddr varchar(64) default null,
  name varchar(64) default null,
  banddown int default 0,
  bandup int default 0
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table usersocket (
  loginname varchar(64) default null,
  socket int default 0,
  key usersocket_loginname (loginname)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;
