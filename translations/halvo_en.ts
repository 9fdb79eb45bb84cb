<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<!-- The English forms (one, other) of the counted texts; the build merges the sources' texts into
     this file, so a message needs an entry here only for its forms. -->
<context>
    <name></name>
    <message id="analytics.active_days" numerus="yes">
        <source>You’ve been active for %n days</source>
        <translation>
            <numerusform>You’ve been active for %n day</numerusform>
            <numerusform>You’ve been active for %n days</numerusform>
        </translation>
    </message>
    <message id="home.error.rate_limited_seconds" numerus="yes">
        <source>Too many connection attempts.
Try again in %n seconds</source>
        <translation>
            <numerusform>Too many connection attempts.
Try again in %n second</numerusform>
            <numerusform>Too many connection attempts.
Try again in %n seconds</numerusform>
        </translation>
    </message>
    <message id="home.error.rate_limited_minutes" numerus="yes">
        <source>Too many connection attempts.
Try again in %n minutes</source>
        <translation>
            <numerusform>Too many connection attempts.
Try again in %n minute</numerusform>
            <numerusform>Too many connection attempts.
Try again in %n minutes</numerusform>
        </translation>
    </message>
    <message id="settings.devices.usage" numerus="yes">
        <source>Using %n devices</source>
        <translation>
            <numerusform>Using %n device</numerusform>
            <numerusform>Using %n devices</numerusform>
        </translation>
    </message>
    <message id="settings.change_key.alert_message.others" numerus="yes">
        <source>Your current key stops working and you get a new one to save. This device stays signed in. %n other active connections will be signed out and disconnected.</source>
        <translation>
            <numerusform>Your current key stops working and you get a new one to save. This device stays signed in. %n other active connection will be signed out and disconnected.</numerusform>
            <numerusform>Your current key stops working and you get a new one to save. This device stays signed in. %n other active connections will be signed out and disconnected.</numerusform>
        </translation>
    </message>
    <message id="settings.change_key.too_soon.message" numerus="yes">
        <source>Your account key was changed less than 12 hours ago. You can change it again in %n hours. Your current key still works.</source>
        <translation>
            <numerusform>Your account key was changed less than 12 hours ago. You can change it again in %n hour. Your current key still works.</numerusform>
            <numerusform>Your account key was changed less than 12 hours ago. You can change it again in %n hours. Your current key still works.</numerusform>
        </translation>
    </message>
</context>
</TS>
