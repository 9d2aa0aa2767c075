#!/usr/bin/env bash
# Writes a static-file tesvadd instance: write-instance.sh DIR PORT [ID]
# DIR/config/{init.conf,obj.conf,server.xml}, DIR/logs, DIR/docs (left as is).
set -euo pipefail
inst=$1 port=$2 id=${3:-static}
mkdir -p "$inst/config" "$inst/logs" "$inst/docs"

cat >"$inst/config/init.conf" <<CONF
ServerID $id
ServerName localhost
PidLog $inst/logs/pid
${KX_EXTRA_SETTINGS:-}

Init fn=flex-init access="\$accesslog" format.access="%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] \"%Req->reqpb.clf-request%\" %Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%"
CONF

cat >"$inst/config/obj.conf" <<'CONF'

<Object name="default">
NameTrans fn=document-root root="$docroot"
ObjectType fn=type-by-extension
ObjectType fn=force-type type=text/plain
Service method=(GET|HEAD) type=*~brontal-internal/* fn=send-file
AddLog fn=flex-log name="access"
</Object>

CONF

cat >"$inst/config/server.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<server>
  <LS id="ls1" ip="127.0.0.1" port="$port" security="off" defaultvs="$id"/>
  <VSCLASS id="vsclass1" objectfile="obj.conf">
    <VS id="$id" connections="ls1" urlhosts="localhost">
      <PROPERTY name="docroot" value="$inst/docs"/>
    </VS>
  </VSCLASS>
</server>
XML
