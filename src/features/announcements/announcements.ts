<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The "Announcements" table: texts of announcements the service names by content key
     (<key>.<phase>.title/.body, then <key>.title/.body). %{start} and %{end} take the window's
     times; other %{name} placeholders take the announcement's parameters. -->
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="maintenance.catalog.upcoming.title">
        <source>Planned maintenance in %{region}</source>
        <translation>Planned maintenance in %{region}</translation>
    </message>
    <message id="maintenance.catalog.upcoming.body">
        <source>Some servers will be unavailable from %{start} to %{end}.</source>
        <translation>Some servers will be unavailable from %{start} to %{end}.</translation>
    </message>
    <message id="maintenance.catalog.active.title">
        <source>Maintenance in %{region}</source>
        <translation>Maintenance in %{region}</translation>
    </message>
    <message id="maintenance.catalog.active.body">
        <source>Some servers are unavailable until %{end}.</source>
        <translation>Some servers are unavailable until %{end}.</translation>
    </message>
    <message id="maintenance.catalog.title">
        <source>Server maintenance in %{region}</source>
        <translation>Server maintenance in %{region}</translation>
    </message>
    <message id="maintenance.catalog.body">
        <source>All servers are available again.</source>
        <translation>All servers are available again.</translation>
    </message>
</context>
</TS>
