#pragma once

#include <QJsonObject>
#include <QString>

// A ".lumorintemplate" file: the reusable part of a show setup (cue defaults and the output,
// DMX and MIDI configuration) without cues, names or media paths.
//
// { "type": "lumorin-project-template", "version": 1, "name": <base name>,
//   "defaults": { template default keys }, "project": { template project keys } }

namespace ProjectTemplate {

// Largest template file that is read, in bytes.
constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

}

// Writes the template built from the given cue defaults and project objects to path through an
// atomic save, so an existing template is either replaced whole or left as it was. Only the
// template keys are copied: settings and secrets never reach a template. On failure returns
// false with the file layer's error text in error (when given).
bool writeProjectTemplate(const QString& path, const QJsonObject& defaults, const QJsonObject& project, QString* error);

class Engine;

// The template of an engine's current cue defaults and project settings.
bool writeProjectTemplate(const QString& path, const Engine& engine, QString* error);

// Reads and checks a template file. On success stores the file's object, with "defaults"
// reduced to the template default keys, in result and returns true. On failure leaves result
// unchanged, sets error (when given) to the translated reason and returns false.
bool readProjectTemplate(const QString& path, QJsonObject* result, QString* error);
