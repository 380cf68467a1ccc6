create table if not exists users (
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

create table if not exists batusers (
  loginname varchar(64) default null,
  password varchar(64) default null,
  active varchar(4) collate gb2312_nopad_bin default null,
  key batusers_loginname (loginname)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists login (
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

create table if not exists logout (
  ipaddr varchar(255) default null,
  flag int default null,
  key logout_ipaddr (ipaddr)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists contact (
  ipaddr varchar(255) default null,
  key contact_ipaddr (ipaddr)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists addusertime (
  userid varchar(64) default null,
  addtime int default 0,
  adddata int default 0,
  key addusertime_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists refresh (
  flag int default 0
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists history (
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

create table if not exists specialtime (
  starttime1 int default 0,
  starttime2 int default 0,
  timelength int default 0,
  discount int default 100,
  flag varchar(4) default null
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists useracl1 (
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

create table if not exists useracl2 (
  userid varchar(64) default null,
  site varchar(255) default null,
  flag varchar(4) default null,
  key useracl2_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists useracl3 (
  userid varchar(64) default null,
  port int default 0,
  key useracl3_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists userband (
  loginname varchar(64) default null,
  banddown int default 0,
  bandup int default 0,
  key userband_loginname (loginname)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists bandlist (
  bandid int default 0,
  bandwidth int default 0
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists userlog (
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

create table if not exists freemac (
  mac varchar(32) default null,
  name varchar(64) default null
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists forbidmac (
  mac varchar(32) default null,
  name varchar(64) default null
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists freeip (
  ipaddr varchar(64) default null,
  name varchar(64) default null,
  banddown int default 0,
  bandup int default 0
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

create table if not exists usersocket (
  loginname varchar(64) default null,
  socket int default 0,
  key usersocket_loginname (loginname)
) ENGINE=InnoDB DEFAULT CHARSET=gb2312;

alter table users
  add column if not exists userid varchar(64) default null first,
  add column if not exists loginname varchar(64) default null after userid,
  add column if not exists password varchar(64) default null after loginname,
  add column if not exists type varchar(32) default null after password,
  add column if not exists onlines int default 0 after type,
  add column if not exists checked varchar(4) collate gb2312_nopad_bin default null after onlines,
  add column if not exists gpid int default 0 after checked;

alter table batusers
  add column if not exists loginname varchar(64) default null first,
  add column if not exists password varchar(64) default null after loginname,
  add column if not exists active varchar(4) collate gb2312_nopad_bin default null after password;

alter table login
  add column if not exists ipaddr varchar(255) default null first,
  add column if not exists userid varchar(64) default null after ipaddr,
  add column if not exists type varchar(32) default null after userid,
  add column if not exists remaintime int default 0 after type,
  add column if not exists remaindata int default 0 after remaintime,
  add column if not exists processed varchar(4) collate gb2312_nopad_bin default null after remaindata,
  add column if not exists logintime varchar(19) default null after processed,
  add column if not exists maskword varchar(64) default null after logintime,
  add column if not exists mac varchar(32) default null after maskword;

alter table logout
  add column if not exists ipaddr varchar(255) default null first,
  add column if not exists flag int default null after ipaddr;

alter table contact
  add column if not exists ipaddr varchar(255) default null first;

alter table addusertime
  add column if not exists userid varchar(64) default null first,
  add column if not exists addtime int default 0 after userid,
  add column if not exists adddata int default 0 after addtime;

alter table refresh
  add column if not exists flag int default 0 first;

alter table history
  add column if not exists ipaddr varchar(255) default null first,
  add column if not exists userid varchar(64) default null after ipaddr,
  add column if not exists type varchar(32) default null after userid,
  add column if not exists starttime varchar(19) default null after type,
  add column if not exists endtime varchar(19) default null after starttime,
  add column if not exists usetime int unsigned default 0 after endtime,
  add column if not exists datalength int unsigned default 0 after usetime,
  add column if not exists facttime int unsigned default 0 after datalength,
  add column if not exists factdata int unsigned default 0 after facttime,
  add column if not exists discount int unsigned default 100 after factdata,
  add column if not exists flag varchar(4) default '0' after discount,
  add column if not exists mac varchar(32) default null after flag,
  add column if not exists sessionkey varchar(32) character set ascii collate ascii_bin invisible default null after mac;

alter table specialtime
  add column if not exists starttime1 int default 0 first,
  add column if not exists starttime2 int default 0 after starttime1,
  add column if not exists timelength int default 0 after starttime2,
  add column if not exists discount int default 100 after timelength,
  add column if not exists flag varchar(4) default null after discount;

alter table useracl1
  add column if not exists userid varchar(64) default null first,
  add column if not exists mode varchar(4) default null after userid,
  add column if not exists icmp varchar(4) default null after mode,
  add column if not exists udp varchar(4) default null after icmp,
  add column if not exists igmp varchar(4) default null after udp,
  add column if not exists qq varchar(4) default null after igmp,
  add column if not exists msn varchar(4) default null after qq,
  add column if not exists yahoo varchar(4) default null after msn,
  add column if not exists bt varchar(4) default null after yahoo,
  add column if not exists emule varchar(4) default null after bt,
  add column if not exists ftp varchar(4) default null after emule,
  add column if not exists flashget varchar(4) default null after ftp,
  add column if not exists proxy varchar(4) default null after flashget,
  add column if not exists socks varchar(4) default null after proxy;

alter table useracl2
  add column if not exists userid varchar(64) default null first,
  add column if not exists site varchar(255) default null after userid,
  add column if not exists flag varchar(4) default null after site;

alter table useracl3
  add column if not exists userid varchar(64) default null first,
  add column if not exists port int default 0 after userid;

alter table userband
  add column if not exists loginname varchar(64) default null first,
  add column if not exists banddown int default 0 after loginname,
  add column if not exists bandup int default 0 after banddown;

alter table bandlist
  add column if not exists bandid int default 0 first,
  add column if not exists bandwidth int default 0 after bandid;

alter table userlog
  add column if not exists rid int unsigned default null first,
  add column if not exists userid varchar(64) default null after rid,
  add column if not exists starttime varchar(19) default null after userid,
  add column if not exists endtime varchar(19) default null after starttime,
  add column if not exists userip varchar(255) default null after endtime,
  add column if not exists site mediumtext default null after userip,
  add column if not exists port varchar(16) default null after site,
  add column if not exists protocol varchar(16) default null after port;

alter table freemac
  add column if not exists mac varchar(32) default null first,
  add column if not exists name varchar(64) default null after mac;

alter table forbidmac
  add column if not exists mac varchar(32) default null first,
  add column if not exists name varchar(64) default null after mac;

alter table freeip
  add column if not exists ipaddr varchar(64) default null first,
  add column if not exists name varchar(64) default null after ipaddr,
  add column if not exists banddown int default 0 after name,
  add column if not exists bandup int default 0 after banddown;

alter table usersocket
  add column if not exists loginname varchar(64) default null first,
  add column if not exists socket int default 0 after loginname;

create index if not exists users_loginname on users (loginname);

create index if not exists users_userid on users (userid);

create index if not exists batusers_loginname on batusers (loginname);

create index if not exists login_userid on login (userid);

create index if not exists login_ipaddr on login (ipaddr);

create index if not exists logout_ipaddr on logout (ipaddr);

create index if not exists contact_ipaddr on contact (ipaddr);

create index if not exists addusertime_userid on addusertime (userid);

create index if not exists history_ipaddr_starttime on history (ipaddr, starttime);

create unique index if not exists history_sessionkey on history (sessionkey);

create index if not exists useracl1_userid on useracl1 (userid);

create index if not exists useracl2_userid on useracl2 (userid);

create index if not exists useracl3_userid on useracl3 (userid);

create index if not exists userband_loginname on userband (loginname);

create unique index if not exists userlog_rid on userlog (rid);

create index if not exists userlog_starttime on userlog (starttime);

create index if not exists usersocket_loginname on usersocket (loginname);
